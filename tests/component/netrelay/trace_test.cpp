// The task trace through the boundary, with the console's buffer of
// 12 + 12288 bytes, on synthetic ARM tasks: registers, the stack dump to
// the page's end, the frame-pointer back-trace over functions whose
// prologues arm-linux-gnueabi-as assembled (arm/prologues.s), faults,
// a task ending meanwhile, and who may trace whom.
#include <pthread.h>
#include <sys/mman.h>

#include <functional>

#include <linux/capability.h>

#include "tests/component/netrelay/arm/prologues.h"
#include "tests/component/netrelay/relay_fixture.h"

namespace relay_test {
namespace {

namespace ap = arm_prologues;

constexpr int kPid = 4242;
constexpr uint32_t kCode = 0x00010000;
constexpr uint32_t kPage = 0xbeffe000;   // the stack's page
constexpr uint32_t kUsr = 0x10, kSvc = 0x13;
constexpr size_t kRoom = IOC_TRACE_TEXT_MIN;

using tg_test::strf;

// The task's memory: the code, and its stack page as 32-bit words.
struct Task {
    kf_arm_frame regs{};
    std::vector<uint32_t> stack = std::vector<uint32_t>(1024);
    size_t stack_words = 1024;            // of the page the task has, from its start
    uint32_t stack_at(uint32_t addr) const { return stack[(addr - kPage) / 4]; }
    void put(uint32_t addr, uint32_t v) { stack[(addr - kPage) / 4] = v; }
};

// The trace's text as the Part lays it out, from the registers and the
// words the test put there.
std::string regs_text(const char *comm, const kf_arm_frame &f) {
    const uint32_t *r = f.r;
    return strf("comm:%s\n\r", comm) + strf("PC:%08x       LR:%08x\n\r", r[15], r[14]) +
           strf("SP:%08x       IP:%08x\n\r", r[13], r[12]) + strf("FP:%08x       R10:%08x\n\r", r[11], r[10]) +
           strf("R9:%08x       R8:%08x\n\r", r[9], r[8]) + strf("R7:%08x       R6:%08x\n\r", r[7], r[6]) +
           strf("R5:%08x       R4:%08x\n\r", r[5], r[4]) + strf("R3:%08x       R2:%08x\n\r", r[3], r[2]) +
           strf("R1:%08x       R0:%08x\n\r", r[1], r[0]);
}

std::string dump_text(const Task &t, size_t words) {
    std::string s = "SP-dump Start:\n\r";
    uint32_t sp = t.regs.r[13];
    if (!sp) return s + " no stack dump\n\rSP-dump End:\n\r";
    for (size_t i = 0; i < words; ++i) {
        s += strf("%08x ", t.stack_at(sp + 4 * uint32_t(i)));
        if (i % 8 == 7) s += "\n\r";
    }
    if (words % 8) s += "\n\r";
    return s + "SP-dump End:\n\r";
}

std::string bt_text(const std::vector<std::pair<uint32_t, uint32_t>> &lines) {
    std::string s = "Back-trace Start:\n\r";
    for (auto &l : lines) s += strf("[<%08x>] from [<%08x>]\n\r", l.first, l.second);
    return s + "Back-trace End:\n\r";
}

class RelayTrace : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        kf_tasks_reset();
        kf_capable_reset();
        kf_set_pc_store_offset(8);
    }
    void TearDown() override {
        EXPECT_EQ(0, kf_task_refs()) << "a task reference not given back";
        kf_tasks_reset();
        kf_capable_reset();
        kf_set_pc_store_offset(8);
        RelayTest::TearDown();
    }
    void add(const Task &t, int pid = kPid, int tgid = getpid(), const char *comm = "Maint_Task") {
        std::vector<kf_task_segment> segs = {{kCode, ap::kWords, sizeof ap::kWords},
                                             {kPage, t.stack.data(), 4 * t.stack_words}};
        ASSERT_EQ(0, kf_task_add(pid, tgid, comm, &t.regs, segs.data(), segs.size()));
    }
    // IOCTL_GET_TRACE as the console sends it: the text, or the error.
    int trace(int pid, std::string *text, uint32_t size = kRoom) {
        std::vector<uint8_t> buf(12 + kRoom, 0xee);
        ioc_trace h = {pid, size};
        memcpy(buf.data(), &h, sizeof h);
        int rc = cmd(IOCTL_GET_TRACE, buf.data());
        memcpy(&h, buf.data(), sizeof h);
        if (rc == 0) {
            EXPECT_LE(h.size, size);
            text->assign(reinterpret_cast<const char *>(buf.data() + 8), h.size);
        } else {
            EXPECT_EQ(size, h.size) << "nothing written on failure";
            EXPECT_EQ(0xee, buf[8]);
        }
        return rc;
    }
    // A chain leaf <- args <- plain, the innermost frame at the task's fp,
    // with the saved pcs as a processor of that store offset saves them.
    Task chain(uint32_t offset) {
        Task t;
        const uint32_t fp1 = kPage + 0xf00, fp2 = kPage + 0xf40, fp3 = kPage + 0xf80;
        auto frame = [&](uint32_t fp, uint32_t stmfd, uint32_t lr, uint32_t prev) {
            t.put(fp, stmfd + offset);
            t.put(fp - 4, lr);
            t.put(fp - 8, fp + 4);
            t.put(fp - 12, prev);
        };
        frame(fp1, kCode + ap::k_leaf + 4, kCode + ap::k_args + 0x14, fp2);
        frame(fp2, kCode + ap::k_args + 8, kCode + ap::k_plain + 0x10, fp3);
        frame(fp3, kCode + ap::k_plain + 4, 0x00008abc, 0);
        t.regs.r[11] = fp1;
        t.regs.r[13] = fp1 - 12;
        t.regs.r[15] = kCode + ap::k_leaf + 0xc;
        t.regs.cpsr = kUsr;
        return t;
    }
    std::vector<std::pair<uint32_t, uint32_t>> chain_lines() const {
        // each function named by its second instruction
        return {{kCode + ap::k_leaf + 4, kCode + ap::k_args + 0x14},
                {kCode + ap::k_args + 4, kCode + ap::k_plain + 0x10},
                {kCode + ap::k_plain + 4, 0x00008abc}};
    }
};

TEST_F(RelayTrace, AnUnknownPidAndATooSmallBufferWriteNothing) {
    std::string text;
    EXPECT_EQ(-210, trace(kPid, &text));
    add(Task{});
    EXPECT_EQ(-211, trace(kPid, &text, kRoom - 1));
    EXPECT_EQ(0, trace(kPid, &text, kRoom));
}

TEST_F(RelayTrace, RegistersThenTheStackToItsPageEndThenTheBackTrace) {
    struct Row {
        const char *name;
        uint32_t sp;
        size_t have;        // stack words the task has (from the page's start)
        size_t words;       // words the dump shows
    };
    const Row rows[] = {
        {"no stack", 0, 1024, 0},
        {"32 words: four lines", kPage + 0xf80, 1024, 32},
        {"a whole page", kPage, 1024, 1024},
        {"a fault after nine words", kPage + 0xf80, 992 + 9, 9},
        {"the first word faults", kPage + 0xf80, 992, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kf_tasks_reset();
        Task t;
        for (uint32_t i = 0; i < 1024; ++i) t.stack[i] = 0xa5000000u + i;
        for (int r = 0; r < 16; ++r) t.regs.r[r] = 0x11111111u * uint32_t(r % 15 + 1);
        t.regs.r[11] = 0;   // no frame
        t.regs.r[13] = row.sp;
        t.regs.cpsr = kUsr;
        t.stack_words = row.have;
        add(t);
        std::string text;
        ASSERT_EQ(0, trace(kPid, &text));
        EXPECT_EQ(regs_text("Maint_Task", t.regs) + dump_text(t, row.words) + bt_text({}), text);
    }
}

TEST_F(RelayTrace, TheBackTraceNamesEachFunctionWhateverTheStoreOffset) {
    for (uint32_t offset : {8u, 12u}) {
        SCOPED_TRACE(offset);
        kf_tasks_reset();
        kf_set_pc_store_offset(offset);
        Task t = chain(offset);
        add(t);
        std::string text;
        ASSERT_EQ(0, trace(kPid, &text));
        EXPECT_EQ(regs_text("Maint_Task", t.regs) + dump_text(t, (4096 - 0xf00 + 12) / 4) + bt_text(chain_lines()),
                  text);
    }
}

TEST_F(RelayTrace, TheChainEndsAtAFrameThatDoesNotRiseOrCannotBeRead) {
    struct Row {
        const char *name;
        std::function<void(Task &)> change;
        size_t lines;
    };
    const uint32_t fp2 = kPage + 0xf40;
    const Row rows[] = {
        {"the second frame points back down", [=](Task &t) { t.put(fp2 - 12, kPage + 0xf00); }, 2},
        {"the second frame points at itself", [=](Task &t) { t.put(fp2 - 12, fp2); }, 2},
        {"the first frame points outside the memory", [](Task &t) { t.put(kPage + 0xf00 - 12, 0x40000000); }, 1},
        {"the saved pc outside the code", [](Task &t) { t.put(kPage + 0xf00, 0x00500000); }, 0},
        {"kernel mode, an unaligned frame pointer", [](Task &t) { t.regs.cpsr = kSvc; t.regs.r[11] = 0xc0001002; }, 0},
        {"kernel mode, a user address", [](Task &t) { t.regs.cpsr = kSvc; }, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kf_tasks_reset();
        Task t = chain(8);
        row.change(t);
        add(t);
        std::string text;
        ASSERT_EQ(0, trace(kPid, &text));
        auto lines = chain_lines();
        lines.resize(row.lines);
        EXPECT_EQ(text.substr(text.find("Back-trace Start:")), bt_text(lines));
    }
}

TEST_F(RelayTrace, AKernelModeChainOfKernelAddressesIsFollowed) {
    Task t;
    const uint32_t fp = 0xc0100f00;
    const uint32_t frame[4] = {0, fp + 4, 0x00008abc, 0xc0008004 + 8};   // fp-12: prev, ip, lr, fp: pc
    const uint32_t code[2] = {0xe1a0c00d, 0xe92dd800};
    t.regs.r[11] = fp;
    t.regs.cpsr = kSvc;
    std::vector<kf_task_segment> segs = {{fp - 12, frame, sizeof frame}, {0xc0008000, code, sizeof code}};
    ASSERT_EQ(0, kf_task_add(kPid, getpid(), "kthread", &t.regs, segs.data(), segs.size()));
    std::string text;
    ASSERT_EQ(0, trace(kPid, &text));
    EXPECT_EQ(bt_text({{0xc0008004, 0x00008abc}}), text.substr(text.find("Back-trace Start:")));
}

TEST_F(RelayTrace, ATaskEndingMeanwhileOnlyShortensTheText) {
    Task t = chain(8);
    add(t);
    // the stack dump reads 67 words, the back-trace 4 a frame
    const struct {
        unsigned reads;
        size_t words, lines;
    } rows[] = {{0, 0, 0}, {10, 10, 0}, {67, 67, 0}, {67 + 4, 67, 1}, {67 + 9, 67, 2}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.reads);
        kf_tasks_reset();
        add(t);
        kf_task_end(kPid, row.reads);
        std::string text;
        if (row.reads == 0) {
            EXPECT_EQ(-210, trace(kPid, &text)) << "an ended task is gone from the list";
            continue;
        }
        ASSERT_EQ(0, trace(kPid, &text));
        auto lines = chain_lines();
        lines.resize(row.lines);
        EXPECT_EQ(regs_text("Maint_Task", t.regs) + dump_text(t, row.words) + bt_text(lines), text);
    }
}

// The text cannot be written back: the caller learns it.
TEST_F(RelayTrace, AnAnswerAreaThatCannotTakeTheTextFails) {
    add(Task{});
    long page = sysconf(_SC_PAGESIZE);
    uint8_t *area = static_cast<uint8_t *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, area);
    ASSERT_EQ(0, mprotect(area + page, page, PROT_READ));
    ioc_trace *h = reinterpret_cast<ioc_trace *>(area + page - sizeof(ioc_trace));
    *h = {kPid, kRoom};
    EXPECT_EQ(-EFAULT, cmd(IOCTL_GET_TRACE, h));
    munmap(area, 2 * page);
}

TEST_F(RelayTrace, WithoutMemoryForTheTextNothingIsWritten) {
    add(Task{});
    kf_kmalloc_fail_nth(1);
    std::string text;
    EXPECT_EQ(-212, trace(kPid, &text));
    kf_kmalloc_fail_nth(0);
}

TEST_F(RelayTrace, OnlyTheCallersOwnProcessUnlessItMayTraceAny) {
    add(chain(8), kPid, getpid() + 1, "other");
    std::string text;
    EXPECT_EQ(0, trace(kPid, &text)) << "root may trace any task";
    kf_capable_set(CAP_SYS_PTRACE, 0);
    EXPECT_EQ(-213, trace(kPid, &text));
    add(chain(8), kPid + 1, getpid(), "mine");
    EXPECT_EQ(0, trace(kPid + 1, &text));
    EXPECT_EQ(0u, text.find("comm:mine\n\r"));
}

// In a board run the tasks are the process's threads: their name, and no
// register frame the host could show.
TEST_F(RelayTrace, AThreadOfTheProcessShowsItsNameAndAnEmptyFrame) {
    char was[16] = {};
    pthread_getname_np(pthread_self(), was, sizeof was);
    pthread_setname_np(pthread_self(), "trace_me");
    std::string text;
    int rc = trace(int(gettid()), &text);
    pthread_setname_np(pthread_self(), was);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(regs_text("trace_me", kf_arm_frame{}) + dump_text(Task{}, 0) + bt_text({}), text);
}

}  // namespace
}  // namespace relay_test
