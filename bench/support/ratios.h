#ifndef BENCH_SUPPORT_RATIOS_H
#define BENCH_SUPPORT_RATIOS_H
// A console reporter that also prints, at the end, the ratio of two
// benchmarks' times per iteration against its goal.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace tg_bench {

struct Ratio {
    std::string ours, theirs;  // full benchmark names ("BM_AriaIcm/160")
    const char *label;
    double goal;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 when every ratio was measured.
    int Print() const {
        int missing = 0;
        for (const Ratio &r : ratios_) {
            auto a = ns_.find(r.ours), b = ns_.find(r.theirs);
            if (a == ns_.end() || b == ns_.end() || b->second <= 0) {
                ++missing;
                continue;
            }
            printf("%s: %.2f (goal <= %.1f)\n", r.label, a->second / b->second, r.goal);
        }
        return missing;
    }

private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> ns_;
};

}  // namespace tg_bench
#endif
