// File packs (web pages and voice prompts) and the writers: packs built by
// the independent tool and read by the board, images and packs built by
// the writers (mkmerge) and read by the independent tool.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/unit/web/web_fixture.h"

namespace {

using tg_test::HostPath;
using tg_test::RunTool;

class Pack : public web_test::WebBoard {
public:
    // A pack description from (name, data) pairs, with extra record fields.
    static std::string Files(const std::vector<std::pair<std::string, std::string>> &files) {
        std::string j;
        for (const auto &[n, rest] : files) j += std::string(j.empty() ? "" : ",") + "{\"name\":\"" + n + "\"," + rest + "}";
        return j;
    }
};

TEST_F(Pack, PagesAreUnpackedUpToTheEndMarker) {
    const std::string marker_data(200, 'm');
    Build("pack",
          "{\"kind\":\"html\",\"files\":[" +
              Files({{"index.htm", "\"data\":\"<html>\""},
                     {"zHtmlEnd.dat", "\"data\":\"" + marker_data + "\",\"length\":5"},
                     {"late.gif", "\"data\":\"x\""}, {"later.gif", "\"data\":\"y\""}, {"last.css", "\"data\":\"z\""}}) +
              "]}",
          "/src/p.bin");
    EXPECT_EQ(1, _HttpCommonHtmlProcess("/src/p.bin"));
    EXPECT_EQ("<html>", Read("/home/http/index.htm"));
    EXPECT_TRUE(Read("/home/http/zHtmlEnd.dat") == marker_data) << "the marker takes 200 bytes, whatever its length says";
    for (const char *f : {"/home/http/late.gif", "/home/http/later.gif", "/home/http/last.css"}) EXPECT_FALSE(Exists(f));
    EXPECT_TRUE(Exists("/src/p.bin")) << "a page pack stays";
}

TEST_F(Pack, ARecordThatBreaksTheRulesFailsBeforeItsFile) {
    struct Case {
        const char *what;
        std::string record;
    } cases[] = {
        {"a 300-byte name", "{\"name\":\"" + std::string(300, 'n') + "\",\"data\":\"x\"}"},
        {"a name with a slash", "{\"name\":\"../evil.htm\",\"data\":\"x\"}"},
        {"a name ..", "{\"name\":\"..\",\"data\":\"x\"}"},
        {"a header length below 5", "{\"name\":\"bad.htm\",\"data\":\"x\",\"header\":4}"},
        {"a header length beyond 259", "{\"name\":\"bad.htm\",\"data\":\"x\",\"header\":260}"},
        {"a name with a NUL", "{\"name_hex\":\"61006200\",\"data\":\"x\"}"},
        {"data beyond the pack", "{\"name\":\"bad.htm\",\"data\":\"xyz\",\"length\":9}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("/home/http/first.htm");
        unlink("/home/http/bad.htm");
        Build("pack", "{\"kind\":\"html\",\"files\":[{\"name\":\"first.htm\",\"data\":\"1\"}," + c.record + "]}",
              "/src/p.bin");
        EXPECT_EQ(0, _HttpCommonHtmlProcess("/src/p.bin"));
        EXPECT_EQ("1", Read("/home/http/first.htm")) << "what came before stays";
        EXPECT_FALSE(Exists("/home/http/bad.htm")) << "a short record leaves no partial file";
        EXPECT_FALSE(Exists("/evil.htm"));
        EXPECT_FALSE(Exists("/home/evil.htm"));
    }
    EXPECT_EQ(0, _HttpCommonHtmlProcess("/src/none.bin"));
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/empty.bin", "\x01"));
    EXPECT_EQ(0, _HttpCommonHtmlProcess("/src/empty.bin"));
}

TEST_F(Pack, PromptsGoToTheirSetAndThePackIsDeleted) {
    ASSERT_EQ(0, mkdir("/nand1/ppt/3", 0755));
    Build("pack",
          "{\"kind\":\"prompt\",\"files\":[" +
              Files({{"hello.vsf", "\"data\":\"HELLO\""}, {"prompt.ver", "\"data\":\"" + std::string(200, 'v') + "\""}}) +
              "],\"trailer\":false}",
          "/src/pp.bin");
    traces_.Clear();
    EXPECT_EQ(1, VSFPromptProcess(3, "/src/pp.bin"));
    EXPECT_EQ("HELLO", Read("/nand1/ppt/3/hello.vsf"));
    EXPECT_EQ(std::string(200, 'v'), Read("/nand1/ppt/3/prompt.ver"));
    EXPECT_TRUE(traces_.Has(" VSF Prompt hello.vsf is extracted from merge file \r\n"));
    EXPECT_TRUE(traces_.Has(" VSF Prompt File Extract Success!\r\n"));
    EXPECT_FALSE(Exists("/src/pp.bin"));

    // a set whose directory is not there
    Build("pack", "{\"kind\":\"prompt\",\"files\":[" + Files({{"hello.vsf", "\"data\":\"HELLO\""}}) + "]}",
          "/src/pp.bin");
    traces_.Clear();
    EXPECT_EQ(0, VSFPromptProcess(9, "/src/pp.bin"));
    EXPECT_TRUE(traces_.Has(" VSF Prompt /nand1/ppt/9/hello.vsf open error from merge file \r\n")) << traces_.Text();
    EXPECT_FALSE(Exists("/src/pp.bin")) << "deleted whenever it could be opened";
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/pp.bin", ""));
    EXPECT_EQ(0, VSFPromptProcess(3, "/src/pp.bin"));
    EXPECT_TRUE(traces_.Has(" VSF Prompt File /src/pp.bin V File Num Read error!\r\n"));
}

TEST_F(Pack, WriterPacksAreWhatTheIndependentToolBuilds) {
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(HostPath("/src/dir"));
        ASSERT_EQ(0, mkdir("/src/dir", 0755));
        ASSERT_EQ(0, mkdir("/src/dir/sub", 0755));  // directories are not packed
        ASSERT_TRUE(tg_test::WriteBoardFile("/src/dir/b.htm", "bee"));
        ASSERT_TRUE(tg_test::WriteBoardFile("/src/dir/a.gif", std::string("a\0b", 3)));
        ASSERT_EQ(1, MakeHtmlMergeFile("/src/dir", "/src/w.bin", kind));
        // the same files by the tables: name order, the trailer after them
        Build("pack",
              std::string("{\"kind\":\"") + (kind ? "prompt" : "html") + "\",\"trailer\":true,\"files\":[" +
                  Files({{"a.gif", "\"data_hex\":\"610062\""}, {"b.htm", "\"data\":\"bee\""}}) + "]}",
              "/src/t.bin");
        EXPECT_EQ(Read("/src/t.bin"), Read("/src/w.bin"));
        EXPECT_TRUE(traces_.Has(" MakeHtmlMergeFile"));
    }
    // the end marker present: packed last, no trailer
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/dir/zHtmlEnd.dat", std::string(200, 'e')));
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/dir/~late.htm", "late"));
    ASSERT_EQ(1, MakeHtmlMergeFile("/src/dir", "/src/w.bin", 0));
    EXPECT_EQ(1, _HttpCommonHtmlProcess("/src/w.bin"));
    EXPECT_EQ("late", Read("/home/http/~late.htm")) << "files named after the marker come before it";
    EXPECT_EQ(0, MakeHtmlMergeFile("/src/none", "/src/w.bin", 0));
    EXPECT_FALSE(Exists("/src/w.bin")) << "a failure deletes the target";
}

// mkmerge's images, read by the independent tool.
TEST_F(Pack, MkmergeImagesAreWhatTheTablesSay) {
    const std::string app = web_test::Payload(70000, 30);
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/app.rom", app));
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/net.ko", "module"));
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/x.conf", "conf"));
    ASSERT_EQ(0, RunTool({TG_MKMERGE, "build", "-o", HostPath("/home/img.rom"), "-r", "1", "-w", HostPath("/src"),
                          "etcfile=" + HostPath("/src/x.conf") + ",ver=0102",
                          "approm=" + HostPath("/src/app.rom") + ",gzip,name=trunkgw.rom",
                          "homefile=" + HostPath("/src/net.ko") + ",dev=31:2:247:5"}));
    std::string json;
    ASSERT_EQ(0, RunTool({"/usr/bin/python3", TG_MERGEIMG, "list", HostPath("/home/img.rom")}, &json));
    for (const char *want : {"\"magic\": \"QeltoROM\"", "\"revision\": 1", "\"count\": 3", "\"crc_ok\": true",
                             "\"type\": 6, \"compress\": 0, \"version\": \"0102\", \"name\": \"x.conf\", \"length\": 4",
                             "\"type\": 5, \"compress\": 1", "\"name\": \"trunkgw.rom\"", "\"size\": 70000",
                             "\"type\": 7, \"compress\": 0", "\"name\": \"net.ko\", \"length\": 6, \"dev\": [31, 2, 247, 5]"})
        EXPECT_NE(std::string::npos, json.find(want)) << want << "\n" << json;
    EXPECT_FALSE(Exists("/src/MergeTemp.dat"));
    std::string listing;
    EXPECT_EQ(0, RunTool({TG_MKMERGE, "list", HostPath("/home/img.rom")}, &listing));
    EXPECT_NE(std::string::npos, listing.find("3 entries")) << listing;
    // and the board installs it
    EXPECT_EQ(1, DeMergeFile("/home/http", "/home/img.rom", 1));
    EXPECT_TRUE(Read("/home/trunkgw1.rom") == app);
    unlink("/dev/netb");
    unlink("/dev/netc");

    // refusals of the writer
    EXPECT_NE(0, RunTool({TG_MKMERGE, "build", "-o", HostPath("/home/no.rom"), "-w", HostPath("/src"),
                          "homefile=" + HostPath("/src/net.ko") + ",gzip,dev=31:2:0:0"}))
        << "device numbers cannot ride on a gzip entry";
    EXPECT_FALSE(Exists("/home/no.rom"));
    int out = open("/src/out.bin", O_CREAT | O_RDWR, 0644);
    ASSERT_GE(out, 0);
    EXPECT_EQ(-1, AddToMergeFile(out, "x.conf", MERGE_TYPE_ETCFILE, 0, nullptr, nullptr)) << "no / in the path";
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/a-name-longer-than-20.conf", "x"));
    EXPECT_EQ(-1, AddToMergeFile(out, "/src/a-name-longer-than-20.conf", MERGE_TYPE_ETCFILE, 0, nullptr, nullptr));
    EXPECT_EQ(-1, AddToMergeFile(out, "/src/none", MERGE_TYPE_ETCFILE, 0, nullptr, nullptr));
    EXPECT_EQ(-1, AddToMergeFile(out, "/src/x.conf", MERGE_TYPE_ETCFILE, MERGE_COMPRESS_GZIP, nullptr, nullptr))
        << "a gzip entry's source is a gzip stream";
    close(out);
    MergeFileList list{};
    EXPECT_EQ(0, MergeFile(&list, 0, "/src")) << "no output";
    snprintf(list.acOutput, sizeof list.acOutput, "/home/bad.rom");
    snprintf(list.astEntry[0].acSource, sizeof list.astEntry[0].acSource, "/src/none");
    EXPECT_EQ(0, MergeFile(&list, 1, "/src"));
    EXPECT_FALSE(Exists("/home/bad.rom"));
    EXPECT_FALSE(Exists("/src/MergeTemp.dat"));
}

}  // namespace
