// Power cuts during an application install.  The install runs in a child
// process whose board loses its power after n bytes have reached board
// files (the platform's cut: later writes, renames and removals report
// success and change nothing); this process then looks at the board as
// the next start would: /etc/autoload must name the old slot with the old
// program in it, or the new slot holding the whole new entry.
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/unit/web/web_fixture.h"

namespace {

using web_test::Payload;

class PowerCut : public web_test::WebBoard {};

TEST_F(PowerCut, AutoloadNamesTheOldOrTheWholeNewProgram) {
    const std::string old_prog = Payload(3000, 20), new_prog = Payload(50000, 21);
    const std::string slot1 = MERGE_ROM_SLOT1, slot2 = MERGE_ROM_SLOT2;
    const size_t total = new_prog.size() + slot2.size();  // every byte the install writes
    std::set<std::string> seen;
    for (size_t n : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{25000}, new_prog.size() - 1,
                     new_prog.size(), new_prog.size() + 1, total - 1, total, total + 100}) {
        SCOPED_TRACE(n);
        // the board before: slot 1 running, an older program in slot 2
        ASSERT_TRUE(tg_test::WriteBoardFile(slot1, old_prog));
        ASSERT_TRUE(tg_test::WriteBoardFile(slot2, "stale"));
        ASSERT_TRUE(tg_test::WriteBoardFile(MERGE_AUTOLOAD, slot1));
        unlink("/etc/autoload.tmp");
        std::string img = Image({{5, "trunkgw.rom", new_prog}});
        giActiveWorkingRomDir.store(-1);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            pal_fault_inject(nullptr, PAL_FAULT_CUT_AFTER, n);
            DeMergeFile("/home/http", img.c_str(), 1);
            _exit(0);
        }
        int st = 0;
        ASSERT_EQ(pid, waitpid(pid, &st, 0));
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        // the next start
        std::string named = Read(MERGE_AUTOLOAD);
        ASSERT_TRUE(named == slot1 || named == slot2) << "autoload holds \"" << named << "\"";
        if (named == slot1)
            EXPECT_TRUE(Read(slot1) == old_prog);
        else
            EXPECT_TRUE(Read(slot2) == new_prog) << "the new slot is named only once it is whole";
        seen.insert(named);
        traces_.Clear();
    }
    EXPECT_EQ(2u, seen.size()) << "the samples cover a cut before and after the switch";
}

}  // namespace
