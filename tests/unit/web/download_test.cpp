// Download coordination: the web upload's pieces, the prompt-pack upload,
// and the TFTP download thread on a scripted TFTP client, with virtual
// sleeps.  After every ending: no local file, no buffer, the flag clear
// and the watchdog enabled again.
#include <arpa/inet.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "services/config_keys.h"
#include "services/config_store.h"
#include "tests/unit/web/tftp_double.h"
#include "tests/unit/web/web_fixture.h"
#include "web/download.h"
#include "web/http/http.h"
#include "web/app/web_pages.h"

namespace {

using web_test::Ent;
using web_test::Payload;

class Download : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        ConfigParamInit();
        ConfigClearAll();
        tftp_test::Script({});
        HttpSetCurrentUploadId(0);
    }
    void TearDown() override {
        HttpSetCurrentUploadId(0);
        WebBoard::TearDown();
    }

    // One piece of an upload, as the web server hands it over.
    int Piece(uint32_t id, int type, int set, const char *name, int flags, const std::string &data) {
        HttpSetCurrentUploadId(id);
        int r = _UploadCallback(type, set, name, flags, reinterpret_cast<const uint8_t *>(data.data()),
                                static_cast<int>(data.size()));
        HttpSetCurrentUploadId(0);
        return r;
    }
    // A whole upload in pieces of n bytes; the middle pieces' results in *mid.
    int Upload(uint32_t id, int type, int set, const char *name, const std::string &data, size_t n,
               std::vector<int> *mid = nullptr) {
        int r = 0;
        for (size_t off = 0; off < data.size() || off == 0; off += n) {
            int flags = (off == 0 ? HTTP_UPLOAD_FIRST : 0) | (off + n >= data.size() ? HTTP_UPLOAD_LAST : 0);
            r = Piece(id, type, set, name, flags, data.substr(off, n));
            if (mid && !(flags & HTTP_UPLOAD_LAST)) mid->push_back(r);
            if (flags & HTTP_UPLOAD_LAST) break;
        }
        return r;
    }
    std::string ImageBytes(const std::vector<Ent> &entries, int revision = 0) {
        return Read(Image(entries, revision));
    }
    void ExpectIdle(bool watchdog = true) {
        EXPECT_EQ(0, g_bDownloading.load());
        EXPECT_EQ(-1, g_iRawFlashFd);
        EXPECT_EQ(nullptr, g_poDownloadBuffer);
        EXPECT_STREQ("", acUpgradeFileName);
        EXPECT_EQ(0, g_bInvalidDownFile);
        EXPECT_FALSE(Exists(DOWNLOAD_WEB_FILE));
        EXPECT_FALSE(Exists(DOWNLOAD_PROMPT_FILE));
        if (watchdog) {
            EXPECT_TRUE(gwcore_test::WatchdogEnabled());
        }
    }
    std::string Config(const char *key) {
        char buf[128];
        return ConfigGetParam(key, buf, sizeof buf) == CONFIG_OK ? buf : "<none>";
    }
};

TEST_F(Download, UploadIsGatheredIn64KiBBlocks) {
    // an image of exactly 65537 bytes
    const std::string data = Payload(65537 - 32 - 36, 40);
    const std::string img = ImageBytes({{6, "big.conf", data}});
    ASSERT_EQ(65537u, img.size());
    std::vector<int> mid;
    EXPECT_EQ(1, Upload(7, 0, 0, "QZ71Kweb.rom", img, 1024, &mid));
    ASSERT_EQ(64u, mid.size());
    for (size_t i = 0; i < 63; ++i) EXPECT_EQ(1024, mid[i]) << i;
    EXPECT_EQ(65536, mid[63]) << "the 64th piece makes the first write";
    EXPECT_EQ(1, traces_.Count("Download File [65536] Write[65536] \r\n"));
    EXPECT_EQ(1, traces_.Count("Download File [65537] Write[1] \r\n"));
    EXPECT_TRUE(traces_.Has("Download Result is Success [0] \r\n"));
    EXPECT_TRUE(Read("/etc/big.conf") == data);
    EXPECT_EQ(1, g_bLastDownloadStatus);
    EXPECT_EQ(1, gwcore_test::WatchdogDisables());
    ExpectIdle();
}

TEST_F(Download, TheNameDecidesWhetherTheUploadIsAnImage) {
    const std::string img = ImageBytes({{6, "m.conf", "masked"}});
    struct Case {
        const char *name;
        bool image;
    } cases[] = {{"QZ71Kweb.rom", true},       {"qz71kWEB.ROM", true},  {"C:\\up\\XY71K.bin", true},
                 {"image.bin", false},         {"QZ71K", false},        {"QZ72Kweb.rom", false},
                 {"\"QZ71Kquoted.rom\"", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink("/etc/m.conf");
        ASSERT_TRUE(tg_test::WriteBoardFile("/home/AB71Kold.rom", "old image"));
        traces_.Clear();
        EXPECT_EQ(1, Upload(1, 0, 0, c.name, img, 1000)) << "the page says success either way";
        EXPECT_EQ(c.image, Exists("/etc/m.conf"));
        EXPECT_EQ(!c.image, Exists("/home/AB71Kold.rom")) << "earlier images go only for an image";
        EXPECT_TRUE(traces_.Has(c.image ? "Compared File Name [0][" : "Compared File Name [1][")) << traces_.Text();
        ExpectIdle();
    }
}

TEST_F(Download, UploadNamesNeverChooseBoardFiles) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/trunkgw1.rom", "running program"));
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/config1", "configuration"));
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/index.htm", "<page>"));
    const std::string data = "uploaded";
    for (const char *name : {"trunkgw1.rom", "config1"}) EXPECT_EQ(1, Upload(2, 0, 0, name, data, 1000)) << name;
    ASSERT_EQ(0, mkdir("/nand1/ppt/3", 0755));
    Build("pack", "{\"kind\":\"prompt\",\"files\":[{\"name\":\"hello.vsf\",\"data\":\"HELLO\"}]}", "/src/pp.bin");
    EXPECT_EQ(1, Upload(3, 1, 3, "index.htm", Read("/src/pp.bin"), 1000));
    EXPECT_EQ("HELLO", Read("/nand1/ppt/3/hello.vsf"));
    EXPECT_EQ("running program", Read("/home/trunkgw1.rom"));
    EXPECT_EQ("configuration", Read("/home/config1"));
    EXPECT_EQ("<page>", Read("/home/http/index.htm"));
    // a name holding "/" is refused before any file is touched
    EXPECT_EQ(0, Upload(4, 0, 0, "dir/QZ71K.rom", data, 1000));
    EXPECT_TRUE(traces_.Has("Romfile Download Start dir/QZ71K.rom \r\n"));
    ExpectIdle();
}

TEST_F(Download, PiecesOfAnotherUploadAreRefusedAndLeaveTheDownloadAlone) {
    const std::string img = ImageBytes({{6, "a.conf", Payload(5000, 41)}});
    ASSERT_EQ(1024, Piece(10, 0, 0, "QZ71Ka.rom", HTTP_UPLOAD_FIRST, img.substr(0, 1024)));
    EXPECT_EQ(0, Piece(11, 0, 0, "QZ71Kb.rom", HTTP_UPLOAD_FIRST, img.substr(0, 1024)));
    EXPECT_EQ(0, Piece(11, 0, 0, "QZ71Kb.rom", 0, img.substr(1024, 1024)));
    EXPECT_EQ(0, Piece(11, 0, 0, "QZ71Kb.rom", HTTP_UPLOAD_ABORT, ""));
    EXPECT_EQ(0, Piece(11, 0, 0, "QZ71Kb.rom", HTTP_UPLOAD_LAST, img.substr(2048)));
    EXPECT_EQ(1, g_bDownloading.load());
    EXPECT_EQ(1024, Piece(10, 0, 0, "QZ71Ka.rom", 0, img.substr(1024, 1024)));
    EXPECT_EQ(1, Piece(10, 0, 0, "QZ71Ka.rom", HTTP_UPLOAD_LAST, img.substr(2048)));
    EXPECT_TRUE(Exists("/etc/a.conf"));
    ExpectIdle();
}

TEST_F(Download, EveryOtherEndingAbortsWithoutInstalling) {
    const std::string img = ImageBytes({{6, "x.conf", Payload(3000, 42)}});
    struct Case {
        const char *what;
        std::function<int(Download &)> run;
        int result;
    } cases[] = {
        {"the connection went away",
         [&](Download &t) {
             t.Piece(20, 0, 0, "QZ71K.rom", HTTP_UPLOAD_FIRST, img.substr(0, 1000));
             return t.Piece(20, 0, 0, "QZ71K.rom", HTTP_UPLOAD_ABORT, "");
         },
         0},
        {"a piece larger than the buffer's room",
         [&](Download &t) {
             t.Piece(21, 0, 0, "QZ71K.rom", HTTP_UPLOAD_FIRST, img.substr(0, 1000));
             return t.Piece(21, 0, 0, "QZ71K.rom", 0, std::string(DOWNLOAD_BUFFER_SIZE - 999, 'x'));
         },
         0},
        {"an empty middle piece",
         [&](Download &t) {
             t.Piece(22, 0, 0, "QZ71K.rom", HTTP_UPLOAD_FIRST, img.substr(0, 1000));
             return t.Piece(22, 0, 0, "QZ71K.rom", 0, "");
         },
         0},
        {"a damaged image", [&](Download &t) { return t.Upload(23, 0, 0, "QZ71K.rom", img.substr(0, 2000), 512); }, 0},
        {"an image refused by the revision rule",
         [&](Download &t) {
             g_oBoardIssue = 3;
             return t.Upload(24, 0, 0, "QZ71K.rom", img, 512);
         },
         -2},
        {"an abandoned prompt pack",
         [&](Download &t) {
             t.Piece(25, 1, 3, "p.bin", HTTP_UPLOAD_FIRST, std::string("\x00\x01", 2));
             return t.Piece(25, 1, 3, "p.bin", HTTP_UPLOAD_ABORT, "");
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gwcore_test::Reset();
        unlink("/etc/x.conf");
        EXPECT_EQ(c.result, c.run(*this));
        EXPECT_FALSE(Exists("/etc/x.conf"));
        ExpectIdle();
        EXPECT_EQ(1, gwcore_test::WatchdogDisables());
        // the next upload starts normally
        EXPECT_EQ(1, Upload(26, 0, 0, "note.txt", "not an image", 100));
    }
}

TEST_F(Download, MissingNameOrData) {
    HttpSetCurrentUploadId(5);
    EXPECT_EQ(-1, _UploadCallback(0, 0, nullptr, HTTP_UPLOAD_FIRST, reinterpret_cast<const uint8_t *>("x"), 1));
    EXPECT_TRUE(traces_.Has("pchFilename is NULL\r\n"));
    EXPECT_EQ(-1, _UploadCallback(0, 0, "QZ71K.rom", HTTP_UPLOAD_FIRST, nullptr, 1));
    EXPECT_TRUE(traces_.Has("poData is NULL\r\n"));
    ExpectIdle();
}

TEST_F(Download, UploadCallbackRegistration) {
    EXPECT_EQ(0, DefaultWebFileUploadCallback(0, 0, "x", 3, nullptr, 0));
    _UpgradeInit();
    EXPECT_EQ(&_UploadCallback, g_pfnFileUpload);
    EXPECT_EQ(nullptr, HttpFileUploadRegister(nullptr)) << "a missing callback is refused";
    EXPECT_EQ(&_UploadCallback, g_pfnFileUpload);
    EXPECT_EQ(&_UploadCallback, HttpFileUploadRegister(DefaultWebFileUploadCallback));
    EXPECT_EQ(0u, HttpCurrentUploadId());
}

// ---- TFTP ----

void *RunThread() {
    pthread_t t;
    EXPECT_EQ(0, pthread_create(&t, nullptr, _RomDownFromHcup, nullptr));
    void *r = reinterpret_cast<void *>(1);
    pthread_join(t, &r);
    return r;
}

class TftpDownload : public Download {
public:
    void SetUp() override {
        Download::SetUp();
        ConfigSetParam(cfgkey::UPGRADE, "YES");
        ConfigSetParam(cfgkey::UPGR_METHOD, "TFTP");
        ConfigSetParam(cfgkey::HCUPIPADDRESS, "198.51.100.1");
        ConfigCommit();
        WatchdogDisable();  // the gateway core does before it starts the thread
    }
};

TEST_F(TftpDownload, TenFailures30SecondsApart) {
    RunThread();
    std::vector<tftp_test::Open> opens = tftp_test::Opens();
    ASSERT_EQ(10u, opens.size());
    for (size_t i = 0; i < opens.size(); ++i) {
        EXPECT_EQ(i * 30'000'000u, opens[i].at_us) << i;
        EXPECT_EQ(inet_addr("198.51.100.1"), opens[i].addr);
        EXPECT_EQ("71K", opens[i].file);
    }
    EXPECT_EQ(10, traces_.Count("Error opening TFTP connection\r\n"));
    EXPECT_TRUE(gwcore_test::Resets().empty());
    EXPECT_EQ("YES", Config(cfgkey::UPGRADE));
    ExpectIdle();
}

TEST_F(TftpDownload, RevisionRefusalEndsAtOnce) {
    g_oBoardIssue = 3;
    tftp_test::Script({{true, tftp_test::Blocks(ImageBytes({{6, "t.conf", "t"}}, 0))}});
    testing::internal::CaptureStdout();
    RunThread();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("TFTP: _DownloadImageToFlashWithCRC=-2 \n"));
    EXPECT_NE(std::string::npos, out.find("TFTP: Invalid revision error! \n"));
    EXPECT_EQ(1u, tftp_test::Opens().size());
    EXPECT_EQ(0, tftp_test::UpgradeOks());
    EXPECT_TRUE(gwcore_test::Resets().empty());
    EXPECT_EQ("YES", Config(cfgkey::UPGRADE));
    EXPECT_EQ(1u, g_InvalidNandSize.load());
    EXPECT_FALSE(Exists("/etc/t.conf"));
    ExpectIdle();
}

TEST_F(TftpDownload, SuccessClearsTheOrderAndRestarts) {
    ConfigSetParam(cfgkey::UPGR_MODE, "FIXED");
    ConfigSetParam(cfgkey::UPGR_SERV, "192.0.2.9");
    ConfigSetParam(cfgkey::UPGR_FILENAME, "71Kimg");
    ConfigCommit();
    const std::string data = Payload(3000, 43);
    // a failed first attempt, then the image
    tftp_test::Script({{false, {}}, {true, tftp_test::Blocks(ImageBytes({{6, "t.conf", data}}))}});
    RunThread();
    ASSERT_EQ(2u, tftp_test::Opens().size());
    EXPECT_EQ(inet_addr("192.0.2.9"), tftp_test::Opens()[1].addr);
    EXPECT_EQ("71Kimg", tftp_test::Opens()[1].file);
    EXPECT_EQ(30'000'000u, tftp_test::Opens()[1].at_us);
    EXPECT_EQ(data, Read("/etc/t.conf"));
    EXPECT_EQ(1, tftp_test::UpgradeOks());
    EXPECT_EQ(1, tftp_test::Closes()) << "the failed open had no handle to close";
    EXPECT_EQ(std::vector<std::string>{"Download complete!!"}, gwcore_test::Resets());
    EXPECT_TRUE(traces_.Has(" Download complete!! 192.0.2.9 \r\n"));
    // cleared and committed: a fresh load of the store agrees
    ConfigParamInit();
    EXPECT_EQ("NO", Config(cfgkey::UPGRADE));
    for (const char *k : {cfgkey::UPGR_METHOD, cfgkey::UPGR_MODE, cfgkey::UPGR_SERV, cfgkey::UPGR_FILENAME})
        EXPECT_EQ("<none>", Config(k)) << k;
    ExpectIdle();
}

TEST_F(TftpDownload, OnlyACompletedTransferCounts) {
    ConfigSetParam(cfgkey::UPGR_MODE, "FIXED");
    ConfigSetParam(cfgkey::UPGR_SERV, "192.0.2.9");
    ConfigSetParam(cfgkey::UPGR_FILENAME, "other.bin");  // no image name: its file would be "installed" by deletion
    ConfigCommit();
    tftp_test::Script({{true, {std::string(512, 'a'), std::string(512, 'b')}, TFTP_STATE_FAILED}});
    RunThread();
    EXPECT_EQ(10u, tftp_test::Opens().size());
    EXPECT_TRUE(gwcore_test::Resets().empty()) << "a failed transfer is no success";
    EXPECT_EQ("YES", Config(cfgkey::UPGRADE));
    EXPECT_FALSE(Exists("/home/QZother.bin____,rom"));
    ExpectIdle();

    // completed, the same name counts (and the board restarts with its old program)
    tftp_test::Script({{true, {std::string(512, 'a'), "end"}}});
    RunThread();
    EXPECT_EQ(std::vector<std::string>{"Download complete!!"}, gwcore_test::Resets());
    EXPECT_FALSE(Exists("/home/QZother.bin____,rom"));
}

TEST_F(TftpDownload, ServerAndFileFromTheOrder) {
    struct Case {
        const char *mode, *serv, *file, *hcup;
        const char *want_addr, *want_file;
    } cases[] = {
        {"FIXED", "192.0.2.9", "f.rom", "198.51.100.1", "192.0.2.9", "f.rom"},
        {"FIXED", "192.0.2.9", "", "198.51.100.1", "192.0.2.9", "71K"},
        {"FIXED", "", "f.rom", "198.51.100.1", "198.51.100.1", "71K"},
        {"", "192.0.2.9", "f.rom", "198.51.100.1", "198.51.100.1", "71K"},
        {"", "", "", "", "10.10.10.1", "71K"},
        {"FIXED", "", "", "", "10.10.10.1", "71K"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.serv + "/" + c.file + "/" + c.hcup);
        ConfigSetParam(cfgkey::UPGR_MODE, c.mode);
        ConfigSetParam(cfgkey::UPGR_SERV, c.serv);
        ConfigSetParam(cfgkey::UPGR_FILENAME, c.file);
        ConfigSetParam(cfgkey::HCUPIPADDRESS, c.hcup);
        tftp_test::Script({});
        traces_.Clear();
        RunThread();
        ASSERT_FALSE(tftp_test::Opens().empty());
        EXPECT_EQ(inet_addr(c.want_addr), tftp_test::Opens()[0].addr);
        EXPECT_EQ(c.want_file, tftp_test::Opens()[0].file);
        EXPECT_EQ(std::string(c.mode) != "FIXED", traces_.Has(">>> Start : _RomdDownFromHcup \r\n"));
        EXPECT_TRUE(traces_.Has(std::string("from [HCUP Address is ") + c.want_addr + "] start!! \r\n"));
    }
}

TEST_F(TftpDownload, AWebUploadDuringTftpIsRefused) {
    const std::string data = Payload(2000, 44);
    tftp_test::Transfer t{true, tftp_test::Blocks(ImageBytes({{6, "t.conf", data}}))};
    t.hold = true;
    tftp_test::Script({t});
    int result = -9;
    std::thread tftp([&] { result = _DownloadImageToFlashWithCRC("192.0.2.9", "71K"); });
    ASSERT_TRUE(tftp_test::WaitHeld());
    const std::string img = ImageBytes({{6, "w.conf", "web"}});
    EXPECT_EQ(0, Piece(30, 0, 0, "QZ71Kweb.rom", HTTP_UPLOAD_FIRST, img.substr(0, 50)));
    EXPECT_EQ(0, Piece(30, 0, 0, "QZ71Kweb.rom", HTTP_UPLOAD_LAST, img.substr(50)));
    EXPECT_EQ(0, Piece(30, 0, 0, "QZ71Kweb.rom", HTTP_UPLOAD_ABORT, ""));
    EXPECT_FALSE(Exists(DOWNLOAD_WEB_FILE));
    tftp_test::Release();
    tftp.join();
    EXPECT_EQ(1, result) << "the TFTP download went on undisturbed";
    EXPECT_EQ(data, Read("/etc/t.conf"));
    EXPECT_FALSE(Exists("/etc/w.conf"));
    EXPECT_EQ(0, g_bDownloading.load());
}

}  // namespace
