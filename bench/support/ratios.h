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
    // Benchmark names ("BM_AriaIcm/160"); a name also stands for itself
    // with further arguments ("BM_DeMergeFile/min_time:2.000").
    std::string ours, theirs;
    const char *label;
    double goal;  // 0: printed for comparison, no goal
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 when every ratio was measured.
    int Print() const {
        int missing = 0;
        for (const Ratio &r : ratios_) {
            double a = time_of(r.ours), b = time_of(r.theirs);
            if (a <= 0 || b <= 0) {
                ++missing;
                continue;
            }
            if (r.goal > 0)
                printf("%s: %.2f (goal <= %g)\n", r.label, a / b, r.goal);
            else
                printf("%s: %.2f (no goal)\n", r.label, a / b);
        }
        return missing;
    }

private:
    double time_of(const std::string &name) const {
        for (const auto &kv : ns_)
            if (kv.first == name || kv.first.rfind(name + "/", 0) == 0) return kv.second;
        return 0;
    }

    std::vector<Ratio> ratios_;
    std::map<std::string, double> ns_;
};

}  // namespace tg_bench
#endif
