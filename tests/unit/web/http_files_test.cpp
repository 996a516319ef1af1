// The web server's file operations the download code and the pages use.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/unit/web/web_fixture.h"
#include "web/http/http.h"

namespace {

class HttpFiles : public web_test::WebBoard {};

TEST_F(HttpFiles, NameMask) {
    struct Case {
        const char *name, *mask;
        int result;
        const char *trace;
    } cases[] = {
        {"QZ71Kweb.rom", "??71K*", 1, nullptr},  {"qz71kWEB.ROM", "??71K*", 1, nullptr},
        {"AB71K!", "??71K*", 1, nullptr},        {"image.bin", "??71K*", 0, nullptr},
        {"QZ72Kweb.rom", "??71K*", 0, nullptr},  {"QZ71K", "??71K*", 0, "file compare error 3\r\n"},
        {"QZ71Kmore", "??71K", 1, nullptr},      {"QZ", "", 0, "file compare error 2\r\n"},
        {"abc", "A?C", 1, nullptr},              {"abd", "a?c", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
        traces_.Clear();
        EXPECT_EQ(c.result, _HttpFileNameCompare(c.name, c.mask));
        if (c.trace) {
            EXPECT_TRUE(traces_.Has(c.trace)) << traces_.Text();
        }
    }
    EXPECT_EQ(0, _HttpFileNameCompare(nullptr, "*"));
}

TEST_F(HttpFiles, FindAndDeleteByMask) {
    for (const char *f : {"/home/QZ71Ka.rom", "/home/XY71Kb.rom", "/home/other.rom", "/home/trunkgw1.rom"})
        ASSERT_TRUE(tg_test::WriteBoardFile(f, "x"));
    ASSERT_EQ(0, mkdir("/home/QZ71Kdir", 0755));
    char name[NAME_MAX + 1];
    EXPECT_EQ(1, _HttpFileFind("/home", "??71K*", name));
    EXPECT_TRUE(std::string(name) == "QZ71Ka.rom" || std::string(name) == "XY71Kb.rom") << name;
    EXPECT_EQ(0, _HttpFileFind("/home", "zz*", name));
    EXPECT_EQ(0, _HttpFileFind("/nonexistent", "*", name));
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_EQ(1, _HttpMaskFileDelete("??71K*"));
    char after[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(after, sizeof after));
    EXPECT_STREQ(cwd, after) << "the working directory stays";
    EXPECT_FALSE(Exists("/home/QZ71Ka.rom"));
    EXPECT_FALSE(Exists("/home/XY71Kb.rom"));
    EXPECT_TRUE(Exists("/home/other.rom"));
    EXPECT_TRUE(Exists("/home/trunkgw1.rom"));
    EXPECT_TRUE(Exists("/home/QZ71Kdir")) << "directories are no files to delete";
}

TEST_F(HttpFiles, LoadTemplate) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/log.htm", "records %d"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, _HttpLoadFile("log.htm"));
    EXPECT_STREQ("records %d", HttpTempFileBuf);
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/big.htm", std::string(2048, 'b')));
    EXPECT_EQ(0, _HttpLoadFile("big.htm"));
    EXPECT_EQ(0, _HttpLoadFile("none.htm"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("wad file read success = [/home/http/log.htm]\r\n"));
    EXPECT_NE(std::string::npos, out.find("wad file size too big error = [/home/http/big.htm]\r\n"));
    EXPECT_NE(std::string::npos, out.find("wad file open error = [/home/http/none.htm]\r\n"));
    EXPECT_EQ('\0', HttpTempFileBuf[0]) << "the buffer is zeroed first";
}

TEST_F(HttpFiles, UploadFileName) {
    struct Case {
        std::string text, name;
        int result;
    } cases[] = {
        {"C:\\Users\\me\\QZ71Kweb.rom\"\r\nContent-Type: x", "QZ71Kweb.rom", 1},
        {"\"plain.bin\"", "plain.bin", 1},
        {"noext", "noext", 0},
        {"dir\\", "", 0},
        {std::string(123, 'n') + ".rom", std::string(123, 'n') + ".rom", 1},
        {std::string(124, 'n') + ".rom", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char name[128];
        EXPECT_EQ(c.result, _HttpGetFileName(c.text.c_str(), name));
        EXPECT_EQ(c.name, name);
    }
    traces_.Clear();
    char name[128];
    _HttpGetFileName("a\\b.c", name);
    EXPECT_TRUE(traces_.Has("Find name [a\\b.c] == > [b.c]\r\n"));
}

TEST_F(HttpFiles, SendsOnlyWhileConnected) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    EXPECT_EQ(1, Is_Connected(sv[0]));
    EXPECT_EQ(3, _HttpSafeSend(sv[0], "abc", 3, 0));
    close(sv[1]);
    // the peer is gone: the send fails, and no SIGPIPE ends the process
    EXPECT_EQ(-1, _HttpSafeSend(sv[0], "abc", 3, 0));
    close(sv[0]);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    traces_.Clear();
    EXPECT_EQ(0, Is_Connected(s));
    EXPECT_EQ(-1, _HttpSafeSend(s, "abc", 3, 0));
    EXPECT_TRUE(traces_.Has("Is_Connected [" + std::to_string(s) + "] error [" + strerror(ENOTCONN) + "]\r\n"));
    close(s);
    EXPECT_EQ(1, Is_Connected(-1)) << "a failure other than not connected counts as connected";
}

TEST_F(HttpFiles, CaseBlindSearch) {
    const char *text = "Content-Type: Multipart/Form-Data; boundary=x";
    EXPECT_EQ(text + 14, _HttpStrStrNoCase(text, "multipart/form-data"));
    EXPECT_EQ(nullptr, _HttpStrStrNoCase(text, "urlencoded"));
    EXPECT_EQ(text, _HttpStrStrNoCase(text, ""));
    EXPECT_EQ(nullptr, _HttpStrStrNoCase("ab", "abc"));
}

}  // namespace
