// DeMergeFile of an image holding one 16 MiB gzip application entry,
// against zlib's crc32 over the image and inflate of the entry, both in
// 16 KiB pieces, in the same run; it prints their ratio (goal: at most
// 1.5).  The installer's breathing pauses are skipped: they hand the
// processor to other threads on the board and only add idle time here.
// The board root is TG_BENCH_ROOT, else a fresh directory in /dev/shm
// (else the current one), so the numbers are the installer's, not a disk's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/ratios.h"
#include "pal/pal.h"
#include "tests/support/gwcore_doubles.h"
#include "web/merge/merge.h"
#include "web/web_sleep.h"

namespace {

constexpr size_t kProgram = 16u << 20;
constexpr size_t kPiece = 16384;
const char *const kImage = "/home/bench.rom";
std::string g_host_image;
size_t g_entry_offset, g_entry_length;  // the gzip stream inside the image

void NoSleep(uint32_t) {}

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A program-like payload: compresses to about half.
std::vector<uint8_t> Program() {
    std::vector<uint8_t> p(kProgram);
    uint32_t x = 12345;
    for (size_t i = 0; i < p.size(); ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = (i & 3) == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>("mov r0, r1; bl 0x"[i % 17]);
    }
    return p;
}

std::vector<uint8_t> Gzip(const std::vector<uint8_t> &in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void WriteImage() {
    std::vector<uint8_t> gz = Gzip(Program());
    std::vector<uint8_t> img(MERGE_HEADER_SIZE + MERGE_ENTRY_SIZE);
    auto *e = reinterpret_cast<MergeEntryHeader *>(img.data() + MERGE_HEADER_SIZE);
    memcpy(e->acMagic, MERGE_ENTRY_MAGIC, 4);
    e->abType[1] = MERGE_TYPE_APPROM;
    e->abCompress[1] = MERGE_COMPRESS_GZIP;
    memcpy(e->abName, "trunkgw.rom", 11);
    put32(e->abName + 16, static_cast<uint32_t>(kProgram));
    put32(e->abLength, static_cast<uint32_t>(gz.size()));
    g_entry_offset = img.size();
    g_entry_length = gz.size();
    img.insert(img.end(), gz.begin(), gz.end());
    auto *h = reinterpret_cast<MergeFileHeader *>(img.data());
    memcpy(h->acMagic, MERGE_HEADER_MAGIC, 8);
    h->bRevision = 1;
    h->abCount[1] = 1;
    uint32_t body = static_cast<uint32_t>(img.size() - MERGE_HEADER_SIZE);
    put32(h->abLength, body);
    put32(h->abCrc, static_cast<uint32_t>(crc32(0, img.data() + MERGE_HEADER_SIZE, body)));
    int fd = open(kImage, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, img.data(), img.size()) != static_cast<ssize_t>(img.size())) abort();
    close(fd);
}

void BM_DeMergeFile(benchmark::State &state) {
    for (auto _ : state)
        if (DeMergeFile("/home/http", kImage, 0) != 1) state.SkipWithError("install failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kProgram));
}

// The least the entry takes: read the image once for its CRC, read the
// stream again and inflate it, 16 KiB at a time.
void BM_CrcInflate(benchmark::State &state) {
    std::vector<uint8_t> in(kPiece), out(kPiece);
    for (auto _ : state) {
        int fd = open(g_host_image.c_str(), O_RDONLY);
        uLong crc = crc32(0, Z_NULL, 0);
        lseek(fd, MERGE_HEADER_SIZE, SEEK_SET);
        for (ssize_t n; (n = read(fd, in.data(), in.size())) > 0;) crc = crc32(crc, in.data(), static_cast<uInt>(n));
        benchmark::DoNotOptimize(crc);
        lseek(fd, static_cast<off_t>(g_entry_offset), SEEK_SET);
        z_stream z{};
        inflateInit2(&z, 15 + 16);
        size_t left = g_entry_length, produced = 0;
        int rc = Z_OK;
        while (rc != Z_STREAM_END && left > 0) {
            ssize_t n = read(fd, in.data(), left < in.size() ? left : in.size());
            if (n <= 0) break;
            left -= static_cast<size_t>(n);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                rc = inflate(&z, Z_NO_FLUSH);
                produced += out.size() - z.avail_out;
            } while (z.avail_in > 0 && rc == Z_OK);
        }
        inflateEnd(&z);
        close(fd);
        if (produced != kProgram) state.SkipWithError("inflate failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kProgram));
}

}  // namespace

BENCHMARK(BM_DeMergeFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CrcInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

extern "C" int __real_chdir(const char *);

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    std::string root;
    if (const char *env = getenv("TG_BENCH_ROOT"); env && *env) {
        root = env;
    } else {
        std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::current_path().string();
        root = base + "/install-bench-" + std::to_string(getpid());
    }
    fs::create_directories(root);
    __real_chdir(root.c_str());
    pal_set_board_root(root.c_str());
    for (const char *d : {"/home", "/home/http", "/etc"}) mkdir(d, 0755);
    gwcore_test::Reset();  // the board identity the installer reads
    web_set_sleep_hook(NoSleep);
    WriteImage();
    g_host_image = root + kImage;

    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter reporter({{"BM_DeMergeFile", "BM_CrcInflate", "DeMergeFile / (crc32 + inflate)", 1.5}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("board root %s\n", root.c_str());
    reporter.Print();
    benchmark::Shutdown();
    if (!getenv("TG_BENCH_ROOT")) fs::remove_all(root);
    return 0;
}
