// Signed images: signatures made by openssl (pkeyutl -sign -rawin) over the
// message the independent tool computes, checked by the installer once
// /etc/image_verify.pem is there; and mkmerge's own signing.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/web/web_fixture.h"

namespace {

using web_test::Ent;
using tg_test::HostPath;
using tg_test::RunTool;

// Each test gets two new Ed25519 key pairs: k1, whose public half is the one installed, and k2, a
// stranger's key. Signing runs through openssl and the Python tool rather than the code under
// test, so a signature the installer accepts has been made independently of it.
class SignedImage : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        for (const char *k : {"/src/k1", "/src/k2"}) {
            // Outside programs are given host paths through HostPath, while calls made in this
            // process, such as open or DeMergeFile, take the board path directly.
            ASSERT_EQ(0, RunTool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", HostPath(std::string(k) + ".pem")}));
            ASSERT_EQ(0, RunTool({"openssl", "pkey", "-in", HostPath(std::string(k) + ".pem"), "-pubout", "-out",
                                  HostPath(std::string(k) + ".pub")}));
        }
    }
    // Takes a public key under /src and puts its text where the installer looks for it. The
    // assertion inside ends only this helper, not the calling test.
    void InstallKey(const char *pub) { ASSERT_TRUE(tg_test::WriteBoardFile(MERGE_VERIFY_KEY, Read(pub))); }
    // The returned string is empty in every case. A failing tool shows only as a failed
    // expectation, and the caller runs on.
    std::string Py(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"/usr/bin/python3", TG_MERGEIMG};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(0, RunTool(argv));
        return "";
    }
    // Signs the image as it stands now with key (a private key file) and
    // appends the signature entry.
    void Sign(const std::string &img, const char *key) {
        // The message has to be worked out before the signature is appended, since it describes
        // the image as it stands at this moment.
        Py({"sigmsg", HostPath(img), HostPath("/src/msg")});
        ASSERT_EQ(0, RunTool({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", HostPath(key), "-in",
                              HostPath("/src/msg"), "-out", HostPath("/src/sig")}));
        // An Ed25519 signature is exactly 64 raw bytes, so any other size means that openssl did
        // not write a plain signature, and appending it would test something else.
        ASSERT_EQ(64u, Read("/src/sig").size());
        Py({"append-sig", HostPath(img), HostPath("/src/sig")});
    }
    // Type 6 lands in /etc and type 7 in /home, as the tests read them back. With two entries,
    // ExpectRefused can tell that a refusal leaves neither file behind, not just the first.
    std::string Signed(const char *key) {
        std::string img = Image({{6, "s.conf", "signed"}, {7, "t.dat", "too"}});
        Sign(img, key);
        return img;
    }
    void ExpectRefused(const std::string &img) {
        // Traces written while the image was being built are dropped here, so what the caller
        // looks up afterwards belongs to this one install attempt.
        traces_.Clear();
        EXPECT_EQ(0, DeMergeFile("/home/http", img.c_str(), 1));
        EXPECT_FALSE(Exists("/etc/s.conf"));
        EXPECT_FALSE(Exists("/home/t.dat"));
        // The refused image is expected to be gone as well, not only its contents left
        // uninstalled.
        EXPECT_FALSE(Exists(img));
    }
};

// With no key file present, both a signed and an unsigned image install, so the signature entry on
// its own must not upset the installer.
TEST_F(SignedImage, WithoutAKeyImagesInstallAsBefore) {
    std::string img = Signed("/src/k1.pem");
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ("signed", Read("/etc/s.conf"));
    img = Image({{6, "u.conf", "unsigned"}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ("unsigned", Read("/etc/u.conf"));
}

TEST_F(SignedImage, WithTheKeyOnlyAGoodSignatureInstalls) {
    InstallKey("/src/k1.pub");
    std::string img = Signed("/src/k1.pem");
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1));
    EXPECT_EQ("signed", Read("/etc/s.conf"));
    EXPECT_EQ("too", Read("/home/t.dat"));
    // The return value alone would not show a signature complaint that was traced and then passed
    // over.
    EXPECT_FALSE(traces_.Has("signature error"));
}

// Every row is built while k1 is the installed key and has to leave no installed file, so the rows
// can share one board without one hiding the result of another.
TEST_F(SignedImage, WithTheKeyEverythingElseIsRefused) {
    InstallKey("/src/k1.pub");
    struct Case {
        const char *what;
        // A lambda without captures converts to this plain function pointer. The fixture is
        // therefore passed in as an argument instead of being captured.
        std::string (*make)(SignedImage &);
        const char *trace;
    } cases[] = {
        {"unsigned", [](SignedImage &t) { return t.Image({{6, "s.conf", "signed"}}); },
         "DeMerge:: Merged File signature error \r\n"},
        {"signed with another key", [](SignedImage &t) { return t.Signed("/src/k2.pem"); },
         "DeMerge:: Merged File signature error \r\n"},
        {"a covered byte flipped, the CRC redone",
         [](SignedImage &t) {
             std::string img = t.Signed("/src/k1.pem");
             int fd = open(img.c_str(), O_RDWR);
             char c = 'S';
             // Offset 68 holds the first letter of "signed", which becomes "Signed". The CRC is
             // redone afterwards, so a checksum mismatch can't be what refuses the image and the
             // signature has to catch the change.
             EXPECT_EQ(1, pwrite(fd, &c, 1, 32 + 36));  // the first entry's data
             close(fd);
             t.Py({"recrc", HostPath(img)});
             return img;
         },
         "DeMerge:: Merged File signature error \r\n"},
        {"the revision byte changed, the CRC redone",
         [](SignedImage &t) {
             std::string img = t.Signed("/src/k1.pem");
             int fd = open(img.c_str(), O_RDWR);
             char c = 7;
             EXPECT_EQ(1, pwrite(fd, &c, 1, 10));
             close(fd);
             return img;
         },
         "DeMerge:: Merged File signature error \r\n"},
        {"the signature not last",
         [](SignedImage &t) {
             // The signature entry has the right size of 64 bytes but is followed by another
             // entry. Its position alone gets it refused, with the entry error instead of the
             // signature error.
             return t.Image({{6, "s.conf", "signed"}, {12, "signature", std::string(64, 'x')}, {7, "t.dat", "too"}});
         },
         "DeMerge:: Merged File [12] entry error \r\n"},
        {"bytes after the signature, inside the length",
         [](SignedImage &t) {
             std::string img = t.Signed("/src/k1.pem");
             // O_APPEND puts the four bytes directly behind the signature entry. Without the recrc
             // that follows, the image could be turned down for its checksum before the signature
             // rule came into play.
             int fd = open(img.c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(4, write(fd, "junk", 4));
             close(fd);
             t.Py({"recrc", HostPath(img)});
             return img;
         },
         "DeMerge:: Merged File signature error \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = c.make(*this);
        ExpectRefused(img);
        EXPECT_TRUE(traces_.Has(c.trace)) << traces_.Text();
    }
}

// A key that is present but can't be used must not count as no key at all, or a damaged file would
// switch checking off. The image is correctly signed with k1 in each round, so only the state of
// the key file can cause the refusal.
TEST_F(SignedImage, AnUnreadableKeyRefusesEveryImage) {
    for (const std::string key : {"garbage", "dir", "private"}) {
        SCOPED_TRACE(key);
        // The "dir" round leaves a directory at this path, which would keep the next round from
        // writing a file there.
        std::filesystem::remove_all(HostPath(MERGE_VERIFY_KEY));
        if (key == "garbage") {
            ASSERT_TRUE(tg_test::WriteBoardFile(MERGE_VERIFY_KEY, "-----BEGIN PUBLIC KEY-----\nxx\n"));
        } else if (key == "dir") {
            ASSERT_EQ(0, mkdir(MERGE_VERIFY_KEY, 0755));
        } else {
            // A private key in PEM form is well formed, yet it is not the public key the installer
            // wants, so it is refused like garbage.
            ASSERT_TRUE(tg_test::WriteBoardFile(MERGE_VERIFY_KEY, Read("/src/k1.pem")));
        }
        ExpectRefused(Signed("/src/k1.pem"));
        EXPECT_TRUE(traces_.Has("DeMerge:: Merged File signature error \r\n"));
    }
}

TEST_F(SignedImage, MkmergeSignsWhatTheInstallerAndOpensslAccept) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/m.conf", "made"));
    ASSERT_EQ(0, RunTool({TG_MKMERGE, "build", "-o", HostPath("/home/img.rom"), "-w", HostPath("/src"), "--sign",
                          HostPath("/src/k1.pem"), "etcfile=" + HostPath("/src/m.conf")}));
    // checked apart from the installer: the message by the independent
    // tool, the signature by openssl
    Py({"sigmsg", HostPath("/home/img.rom"), HostPath("/src/msg")});
    // Takes the signature back out of the image, replacing nothing made by openssl in this test:
    // here mkmerge is the signer and openssl only verifies.
    Py({"sigbytes", HostPath("/home/img.rom"), HostPath("/src/sig")});
    EXPECT_EQ(0, RunTool({"openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", HostPath("/src/k1.pub"), "-in",
                          HostPath("/src/msg"), "-sigfile", HostPath("/src/sig")}));
    // The counter-check: the same message and signature must fail under k2, or the success above
    // would prove little.
    EXPECT_NE(0, RunTool({"openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", HostPath("/src/k2.pub"), "-in",
                          HostPath("/src/msg"), "-sigfile", HostPath("/src/sig")}));
    InstallKey("/src/k1.pub");
    // The last argument is 0 here, and the image is still there afterwards to be signed and
    // installed again below.
    EXPECT_EQ(1, DeMergeFile("/home/http", "/home/img.rom", 0));
    EXPECT_EQ("made", Read("/etc/m.conf"));
    // a signed image is not signed again
    EXPECT_EQ(0, MergeSignFile("/home/img.rom", "/src/k1.pem"));
    // The declined second signing must leave the image as it was, so it still installs.
    EXPECT_EQ(1, DeMergeFile("/home/http", "/home/img.rom", 1));
}

// RFC 8032, section 7.1, test 1: the empty message.
TEST(Ed25519, Rfc8032Test1) {
    const char pem[] =
        "-----BEGIN PUBLIC KEY-----\n"
        "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"  // d75a9801...f707511a
        "-----END PUBLIC KEY-----\n";
    const uint8_t sig[64] = {0xe5, 0x56, 0x43, 0x00, 0xc3, 0x60, 0xac, 0x72, 0x90, 0x86, 0xe2, 0xcc, 0x80,
                             0x6e, 0x82, 0x8a, 0x84, 0x87, 0x7f, 0x1e, 0xb8, 0xe5, 0xd9, 0x74, 0xd8, 0x73,
                             0xe0, 0x65, 0x22, 0x49, 0x01, 0x55, 0x5f, 0xb8, 0x82, 0x15, 0x90, 0xa3, 0x3b,
                             0xac, 0xc6, 0x1e, 0x39, 0x70, 0x1c, 0xf9, 0xb4, 0x6b, 0xd2, 0x5b, 0xf5, 0xf0,
                             0x59, 0x5b, 0xbe, 0x24, 0x65, 0x51, 0x41, 0x43, 0x8e, 0x7a, 0x10, 0x0b};
    const uint8_t empty[1] = {0};
    // sizeof counts the terminating NUL, hence the minus one. The message pointer is valid
    // although its length is 0.
    EXPECT_EQ(1, MergeVerifyEd25519(pem, sizeof pem - 1, empty, 0, sig));
    uint8_t bad[64];
    memcpy(bad, sig, sizeof bad);
    // One flipped bit in the last of the 64 bytes is enough to make the signature fail.
    bad[63] ^= 1;
    EXPECT_EQ(0, MergeVerifyEd25519(pem, sizeof pem - 1, empty, 0, bad));
    // Length 1 turns the message into a single zero byte, which the signature for the empty
    // message must not cover.
    EXPECT_EQ(0, MergeVerifyEd25519(pem, sizeof pem - 1, empty, 1, sig)) << "another message";
    // A key that can't be parsed gives the same 0 as a wrong signature, so callers need only one
    // test.
    EXPECT_EQ(0, MergeVerifyEd25519("junk", 4, empty, 0, sig));
}

}  // namespace
