// The installer: the checks an image passes before anything is installed,
// each entry type, the revision rule, and the application slots.  Images
// come from the independent tool (mergeimg.py).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "tests/unit/web/web_fixture.h"

namespace {

using web_test::Ent;
using web_test::Payload;

class Install : public web_test::WebBoard {};

// One image, its installer result, the traces it must and must not give,
// and the board files it leaves or not.
struct Case {
    const char *what;
    std::vector<Ent> entries;
    std::string extra;  // more header fields of the description
    int result;
    std::vector<std::string> traces;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST_F(Install, ImagesAreCheckedWholeBeforeAnythingIsInstalled) {
    const Ent etc{6, "a.conf", "alpha"};
    const Ent home{7, "b.dat", "beta"};
    const std::vector<Case> cases = {
        {"no entries", {}, "", 1, {}, {}, {"/etc/a.conf"}},
        {"two files", {etc, home}, "", 1,
         {"DeMerge:: Merged File [/etc/a.conf] extract success \r\n",
          "DeMerge:: ExtractFromMergedFile - [/home/b.dat] [4]file extraction success \r\n"},
         {"/etc/a.conf", "/home/b.dat"}, {}},
        {"a header CRC that is not the image's", {etc, home}, "\"crc\":305419896", 0,
         {"DeMerge:: Merged File CRC error CRC ["}, {}, {"/etc/a.conf", "/home/b.dat"}},
        {"bytes beyond the length", {etc}, "\"after_hex\":\"00\"", 0, {"size [41 <> 42]"}, {}, {"/etc/a.conf"}},
        {"a DSP entry after a file", {etc, {2, "dsp", "x"}, home}, "", 0,
         {"DeMerge:: Currently doesnot support DSP upgrade \r\n"}, {"/etc/a.conf"}, {"/home/b.dat"}},
        {"a CSP entry", {{3, "csp", "x"}}, "", 0, {"DeMerge:: Currently doesnot support CSP upgrade \r\n"}, {}, {}},
        {"a bad magic in the second entry", {etc, {7, "b.dat", "beta", "\"magic\":\"ZKPX\""}}, "", 0,
         {"DeMerge:: Merged File [7] MAGIC mismatch error \r\n"}, {}, {"/etc/a.conf", "/home/b.dat"}},
        {"a type above the last", {etc, {13, "x", "x"}}, "", 0, {"DeMerge:: Merged File [13] entry error \r\n"}, {},
         {"/etc/a.conf"}},
        {"data beyond the total", {etc, {7, "b.dat", "beta", "\"length\":400"}}, "", 0,
         {"DeMerge:: Merged File [7] entry error \r\n"}, {}, {"/etc/a.conf"}},
        {"more entries counted than there are", {etc}, "\"count\":2", 0,
         {"DeMerge:: Merged File [] Header read error \r\n"}, {}, {"/etc/a.conf"}},
        {"a signature that is not the last entry", {etc, {12, "sig", std::string(64, 's')}, home}, "", 0,
         {"DeMerge:: Merged File [12] entry error \r\n"}, {}, {"/etc/a.conf"}},
        {"a last signature without a key is skipped", {etc, {12, "sig", std::string(64, 's')}}, "", 1, {},
         {"/etc/a.conf"}, {}},
        {"a name with a slash", {{6, "../etc/x", "x"}}, "", 0, {"DeMerge:: Merged File [6] entry error \r\n"}, {},
         {"/etc/x"}},
        {"a name that is ..", {{7, "..", "x"}}, "", 0, {"DeMerge:: Merged File [7] entry error \r\n"}, {}, {}},
        {"the name field never read beyond its 20 bytes", {{6, std::string(20, 'n') + "tail", "x"}}, "", 1, {},
         {"/etc/" + std::string(20, 'n')}, {}},
        {"a boot application", {{1, "boot", "bootapp"}}, "", 1,
         {"DeMerge:: Merged File [/home/http/bootapp.rom] extract success \r\n"}, {"/home/http/bootapp.rom"}, {}},
        {"a third-party file", {{11, "tp", "third"}}, "", 1,
         {"DeMerge:: TAR [/home/http/thirdparty.rom] Write success  \r\n"}, {}, {"/home/http/thirdparty.rom"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *f : {"/etc/a.conf", "/home/b.dat", "/etc/x", "/home/http/bootapp.rom"}) unlink(f);
        traces_.Clear();
        std::string img = Image(c.entries, 0, c.extra);
        EXPECT_EQ(c.result, DeMergeFile("/home/http", img.c_str(), 1));
        EXPECT_FALSE(Exists(img)) << "the image is deleted once it was opened";
        for (const std::string &t : c.traces) EXPECT_TRUE(traces_.Has(t)) << t << "\n" << traces_.Text();
        for (const std::string &f : c.present) EXPECT_TRUE(Exists(f)) << f;
        for (const std::string &f : c.absent) EXPECT_FALSE(Exists(f)) << f;
    }
}

TEST_F(Install, OneChangedByteAnywhereAfterTheHeaderInstallsNothing) {
    for (off_t at : {32, 40, 75, 80}) {
        SCOPED_TRACE(at);
        std::string img = Image({{6, "a.conf", "alpha"}, {7, "b.dat", "beta"}});
        int fd = open(img.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        char c;
        ASSERT_EQ(1, pread(fd, &c, 1, at));
        c ^= 0x10;
        ASSERT_EQ(1, pwrite(fd, &c, 1, at));
        close(fd);
        traces_.Clear();
        EXPECT_EQ(0, DeMergeFile("/home/http", img.c_str(), 1));
        EXPECT_TRUE(traces_.Has("DeMerge:: Merged File CRC error CRC ["));
        EXPECT_FALSE(Exists("/etc/a.conf"));
        EXPECT_FALSE(Exists("/home/b.dat"));
        EXPECT_FALSE(Exists(img));
    }
}

TEST_F(Install, ArgumentsAndUnreadableImages) {
    EXPECT_EQ(0, DeMergeFile("/home/http", nullptr, 1));
    EXPECT_TRUE(traces_.Has("DeMerge:: DeMergeFile() Arg error \r\n"));
    traces_.Clear();
    EXPECT_EQ(0, DeMergeFile("/home/http", "/home/none.rom", 1));
    EXPECT_EQ("", traces_.Text()) << "a missing image gives no trace";
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/short.rom", "QeltoROM"));
    EXPECT_EQ(0, DeMergeFile("/home/http", "/home/short.rom", 1));
    EXPECT_TRUE(traces_.Has("DeMerge:: Merged File read error \r\n"));
    EXPECT_FALSE(Exists("/home/short.rom"));
    // without the delete flag the image stays
    std::string img = Image({{6, "k.conf", "keep"}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 0));
    EXPECT_TRUE(Exists(img));
    EXPECT_EQ("keep", Read("/etc/k.conf"));
    EXPECT_EQ(0644u, Mode("/etc/k.conf"));
    // a link is not followed to an image
    ASSERT_EQ(0, symlink("/home/img.rom", "/home/link.rom"));
    EXPECT_EQ(0, DeMergeFile("/home/http", "/home/link.rom", 0));
}

TEST_F(Install, RevisionRuleByBoardIssueAndRevisionByte) {
    for (int issue = 0; issue < 8; ++issue)
        for (int rev : {0, 1, 255}) {
            SCOPED_TRACE("issue " + std::to_string(issue) + " revision " + std::to_string(rev));
            g_InvalidNandSize.store(0);
            g_oBoardIssue = static_cast<uint8_t>(issue);
            unlink("/etc/r.conf");
            traces_.Clear();
            std::string img = Image({{6, "r.conf", "r"}}, rev);
            const bool refused = rev == 0 && issue > 2;  // image code 71K
            EXPECT_EQ(refused ? -2 : 1, DeMergeFile("/home/http", img.c_str(), 1));
            EXPECT_FALSE(Exists(img));
            EXPECT_EQ(!refused, Exists("/etc/r.conf"));
            EXPECT_EQ(refused ? 1u : 0u, g_InvalidNandSize.load());
            std::string t = "DeMerge:: mismatch g_oBoardIssue(" + std::to_string(issue) + ") with Revision(0)\r\n";
            EXPECT_EQ(refused, traces_.Has(t));
        }
}

TEST_F(Install, GzipEntries) {
    const std::string a = Payload(40000, 1), b = Payload(3000, 2);
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/a", a));
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/b", b));
    std::string ga = Gzip("/src/a", "/src/a.gz"), gb = Gzip("/src/b", "/src/b.gz");
    std::string both;
    ASSERT_EQ(0, tg_test::RunTool({"cat", ga, gb}, &both));
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/ab.gz", both));
    std::string cut;
    ASSERT_EQ(0, tg_test::RunTool({"head", "-c", "1000", ga}, &cut));
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/cut.gz", cut));

    struct G {
        const char *what, *gz;
        size_t size;
        bool ok;
        std::string want;
    } cases[] = {
        {"one stream", "/src/a.gz", a.size(), true, a},
        {"two streams one after the other", "/src/ab.gz", a.size() + b.size(), true, a + b},
        {"the length cuts what is delivered", "/src/a.gz", 100, true, a.substr(0, 100)},
        {"a stream that ends early", "/src/cut.gz", a.size(), false, ""},
        {"a length beyond the stream", "/src/a.gz", a.size() + 1, false, ""},
    };
    for (const G &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("/etc/g.conf");
        unlink("/home/after.txt");
        std::string extra = "\"gzip_file\":\"" + tg_test::HostPath(c.gz) + "\",\"size\":" + std::to_string(c.size);
        // an entry after the gzip one: the image is read on from the right place
        std::string img = Image({{6, "g.conf", "", extra}, {7, "after.txt", "after"}});
        EXPECT_EQ(c.ok ? 1 : 0, DeMergeFile("/home/http", img.c_str(), 1));
        EXPECT_EQ(c.ok, Exists("/etc/g.conf")) << "a failed extraction leaves no file";
        if (c.ok) {
            EXPECT_TRUE(Read("/etc/g.conf") == c.want);
            EXPECT_EQ("after", Read("/home/after.txt"));
        }
    }
}

TEST_F(Install, HomeFilesMakeTheirDeviceNodes) {
    traces_.Clear();
    std::string img = Image({{7, "netdrv.ko", "module", "\"dev\":[31,2,247,5]"},
                             {7, "onlyc.ko", "module", "\"dev\":[0,0,240,1]"}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ("module", Read("/home/netdrv.ko"));
    struct stat st;
    ASSERT_EQ(0, stat("/dev/netdrvb", &st));
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(makedev(31, 2), st.st_rdev);
    ASSERT_EQ(0, stat("/dev/netdrvc", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(makedev(247, 5), st.st_rdev);
    EXPECT_TRUE(traces_.Has("DeMerge:: Make Block Device [/dev/netdrvb] success\r\n"));
    EXPECT_TRUE(traces_.Has("DeMerge:: Make Character Device [/dev/netdrvc] success\r\n"));
    EXPECT_NE(0, stat("/dev/onlycb", &st));
    EXPECT_EQ(0, stat("/dev/onlycc", &st));

    // a gzip entry's bytes 16-19 are its length: no nodes from them
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/m", "gzmodule"));
    std::string gz = Gzip("/src/m", "/src/m.gz");
    img = Image({{7, "zdrv.ko", "", "\"gzip_file\":\"" + gz + "\""}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ("gzmodule", Read("/home/zdrv.ko"));
    EXPECT_NE(0, stat("/dev/zdrvb", &st));
    EXPECT_NE(0, stat("/dev/zdrvc", &st));
    for (const char *n : {"/dev/netdrvb", "/dev/netdrvc", "/dev/onlycc"}) unlink(n);
}

TEST_F(Install, WebPagePackEntry) {
    Build("pack",
          "{\"kind\":\"html\",\"files\":[{\"name\":\"index.htm\",\"data\":\"<html>\"},{\"name\":\"a.css\","
          "\"data\":\"p{}\"}],\"trailer\":true}",
          "/src/pages.bin");
    std::string pages = Read("/src/pages.bin");
    traces_.Clear();
    std::string img = Image({{4, "pages", pages, "\"version\":\"0203\""}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ("<html>", Read("/home/http/index.htm"));
    EXPECT_EQ("p{}", Read("/home/http/a.css"));
    EXPECT_FALSE(Exists("/home/http/QZ71R0203.rom")) << "the extracted pack is deleted";
    EXPECT_TRUE(traces_.Has("DeMerge:: Merged File [/home/http/QZ71R0203.rom] extract success \r\n"));

    // a broken pack still counts as installed, traced as such
    traces_.Clear();
    img = Image({{4, "pages", "\x00\x01\x00\x03", "\"version\":\"0204\""}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_TRUE(traces_.Has("DeMerge:: Merged File [/home/http/QZ71R0204.rom] extract fail \r\n"));
    // a version that would name another path
    img = Image({{4, "pages", pages, "\"version\":\"/../\""}});
    EXPECT_EQ(0, DeMergeFile("/home/http", img.c_str(), 1));
}

TEST_F(Install, ApplicationGoesToTheSlotThatIsNotRunning) {
    const std::string prog1 = Payload(5000, 7), prog2 = Payload(6000, 8);
    // no /etc/autoload: slot 2 counts as active, so slot 1 is written
    EXPECT_EQ(2, GetWorkingRomDir());
    std::string img = Image({{5, "trunkgw.rom", prog1}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ(prog1, Read("/home/trunkgw1.rom"));
    EXPECT_EQ("/home/trunkgw1.rom", Read("/etc/autoload"));
    EXPECT_EQ(0755u, Mode("/home/trunkgw1.rom"));
    EXPECT_EQ(0644u, Mode("/etc/autoload"));
    EXPECT_FALSE(Exists("/etc/autoload.tmp"));

    // a new process run: slot 1 is active now, and stays the cached answer
    giActiveWorkingRomDir.store(-1);
    traces_.Clear();
    img = Image({{5, "trunkgw.rom", prog2}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ(prog2, Read("/home/http/trunkgw2.rom"));
    EXPECT_EQ("/home/http/trunkgw2.rom", Read("/etc/autoload"));
    EXPECT_TRUE(traces_.Has("DeMerge:: new executable rom is the /home/http/trunkgw2.rom \r\n"));
    EXPECT_EQ(prog1, Read("/home/trunkgw1.rom")) << "the running program's image is never written";
    img = Image({{5, "trunkgw.rom", prog1 + prog2}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ(prog1 + prog2, Read("/home/http/trunkgw2.rom")) << "the same process writes slot 2 again";
    EXPECT_EQ(1, GetActiveWorkingRomDir());
    EXPECT_EQ(2, GetWorkingRomDir());
}

TEST_F(Install, ApplicationNeedsRoomForItsUncompressedLength) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/p", "program"));
    std::string gz = Gzip("/src/p", "/src/p.gz");
    traces_.Clear();
    // 0xFFFFFFFF bytes never fit: the free room is counted up to that at most
    std::string img = Image({{5, "trunkgw.rom", "", "\"gzip_file\":\"" + gz + "\",\"size\":4294967295"}});
    EXPECT_EQ(0, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_TRUE(traces_.Has("DeMerge:: [APPROM] Not enought free size [")) << traces_.Text();
    EXPECT_FALSE(Exists("/home/trunkgw1.rom"));
    EXPECT_FALSE(Exists("/etc/autoload"));
    // its own length: installed, uncompressed
    img = Image({{5, "trunkgw.rom", "", "\"gzip_file\":\"" + gz + "\""}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ("program", Read("/home/trunkgw1.rom"));
}

TEST_F(Install, AutoloadThatCannotBeReplacedLeavesTheEntryInstalled) {
    ASSERT_EQ(0, mkdir("/etc/autoload.tmp", 0755));  // in the way of the temporary file
    traces_.Clear();
    std::string img = Image({{5, "trunkgw.rom", "prog"}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ("prog", Read("/home/trunkgw1.rom"));
    EXPECT_TRUE(traces_.Has("DeMerge:: Autoload Config file open error! \r\n"));
    EXPECT_FALSE(Exists("/etc/autoload"));
    rmdir("/etc/autoload.tmp");
}

TEST_F(Install, FileSumsAndFreeRoom) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/crc", "abcd123456789"));
    int fd = open("/src/crc", O_RDONLY);
    ASSERT_GE(fd, 0);
    int32_t len = 0;
    EXPECT_EQ(0xCBF43926u, GetFileCRC32(fd, 4, &len));  // CRC-32 of "123456789"
    EXPECT_EQ(9, len);
    EXPECT_EQ(0, lseek(fd, 0, SEEK_CUR)) << "the descriptor is left at its start";
    EXPECT_EQ(0u, GetFileCRC32(fd, 13, &len));
    EXPECT_EQ(0, len);
    GetFileCRC32(fd, 14, &len);
    EXPECT_EQ(-1, len);
    close(fd);

    struct statvfs sv;
    ASSERT_EQ(0, statvfs("/home", &sv));
    unsigned long long bytes = static_cast<unsigned long long>(sv.f_bfree) * sv.f_frsize;
    uint32_t want = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
    uint32_t got = MergeGetDirFreeSize("/home");
    // the file system may change a little between the two readings
    EXPECT_NEAR(static_cast<double>(want), static_cast<double>(got), 64.0 * 1024 * 1024);
    EXPECT_EQ(0u, MergeGetDirFreeSize("/nonexistent"));
}

}  // namespace
