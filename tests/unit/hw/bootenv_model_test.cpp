// The boot-environment driver model, reached as the platform boundary
// reaches a character device.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "include/bootenv_dev.h"
#include "platform/hw/bootenv_model.h"
#include "platform/kernel/kf_host.h"
#include "tests/support/fresh_board.h"

namespace {

constexpr unsigned kMajor = 231;

class BootEnvDev : public ::testing::Test {
protected:
    void SetUp() override {
        tg_test_fresh_board();  // a new flash image
        ASSERT_EQ(hw::bootenv_model_start(kMajor, "flash.img"), 0);
        ASSERT_EQ(kf_dev_open(kMajor, 0, 0, &f_), 0);
    }
    void TearDown() override {
        if (f_) kf_dev_release(f_);
        hw::bootenv_model_stop();
    }
    long req(unsigned cmd, void *arg) { return kf_dev_ioctl(f_, cmd, reinterpret_cast<unsigned long>(arg)); }
    int get(const char *name, std::string *value) {
        BootEnvVar v{};
        v.index = -1;
        snprintf(v.name, sizeof v.name, "%s", name);
        long rc = req(IOCTL_GET_ENV, &v);
        if (rc == 0) *value = v.value;
        return static_cast<int>(rc);
    }
    int set(const char *name, const char *value) {
        BootEnvVar v{};
        v.index = -1;
        snprintf(v.name, sizeof v.name, "%s", name);
        snprintf(v.value, sizeof v.value, "%s", value);
        return static_cast<int>(req(IOCTL_SET_ENV, &v));
    }
    kf_devfile *f_ = nullptr;
};

TEST_F(BootEnvDev, AddressRequestsAndVariablesAreOneState) {
    BootEnvNet net{};
    ASSERT_EQ(req(IOCTL_GET_IP, &net), 0);
    EXPECT_EQ(net.ip, 0x0A0A0A64u);  // 10.10.10.100, host order
    EXPECT_EQ(net.netmask, 0xFFFFFF00u);

    BootEnvNet set_net{0xC0000207u, 0xC0000201u, 0xFFFFFE00u};
    ASSERT_EQ(req(IOCTL_SET_IP, &set_net), 0);
    std::string v;
    ASSERT_EQ(get("ipaddr", &v), 0);
    EXPECT_EQ(v, "192.0.2.7");
    ASSERT_EQ(get("gatewayip", &v), 0);
    EXPECT_EQ(v, "192.0.2.1");
    ASSERT_EQ(get("netmask", &v), 0);
    EXPECT_EQ(v, "255.255.254.0");

    ASSERT_EQ(set("ipaddr", "198.51.100.9"), 0);
    ASSERT_EQ(req(IOCTL_GET_IP, &net), 0);
    EXPECT_EQ(net.ip, 0xC6336409u);
    EXPECT_EQ(net.gateway, 0xC0000201u);

    uint32_t server = 0x0A000001u;
    ASSERT_EQ(req(IOCTL_SET_SERVERIP, &server), 0);
    ASSERT_EQ(get("serverip", &v), 0);
    EXPECT_EQ(v, "10.0.0.1");
    server = 0;
    ASSERT_EQ(req(IOCTL_GET_SERVERIP, &server), 0);
    EXPECT_EQ(server, 0x0A000001u);

    uint8_t mac[8] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0, 0}, back[8] = {};
    ASSERT_EQ(req(IOCTL_SET_MAC, mac), 0);
    ASSERT_EQ(req(IOCTL_GET_MAC, back), 0);
    EXPECT_EQ(memcmp(mac, back, 6), 0);
    ASSERT_EQ(get("ethaddr", &v), 0);
    EXPECT_EQ(v, "02:aa:bb:cc:dd:ee");
}

TEST_F(BootEnvDev, VariablesByNameByIndexAndRemoval) {
    std::string v;
    EXPECT_EQ(get("bootcmd", &v), 0);
    EXPECT_EQ(v, "bootdsp i");
    EXPECT_EQ(get("no_such", &v), -ENOENT);
    ASSERT_EQ(set("board_version", ""), 0);  // an empty value removes it
    EXPECT_EQ(get("board_version", &v), -ENOENT);
    EXPECT_EQ(set("a=b", "x"), -EINVAL);

    std::vector<std::string> names;
    for (int i = 0;; ++i) {
        BootEnvVar e{};
        e.index = i;
        if (req(IOCTL_GET_ENV, &e) != 0) break;
        names.push_back(e.name);
    }
    EXPECT_EQ(names.size(), hw::BootEnvModel::defaults().size() - 1);
    EXPECT_EQ(names.front(), "bootcmd");

    BootEnvVar unterminated;
    memset(&unterminated, 'x', sizeof unterminated);
    unterminated.index = -1;
    EXPECT_EQ(req(IOCTL_SET_ENV, &unterminated), -EINVAL);
    EXPECT_EQ(req(IOCTL_GET_ENV, reinterpret_cast<void *>(0x10)), -EFAULT);
}

TEST_F(BootEnvDev, FlashLayoutAndBoundedTransfers) {
    struct Case { int32_t off, size; } cases[] = {
        {0, 0x10000}, {0x3EFFFF, 0x10000}, {0x3F0000, 0x2000}, {0x3F2000, 0x2000},
        {0x3F4000, 0x2000}, {0x3F6000, 0x2000}, {0x3FFFFF, 0x2000}};
    for (auto c : cases) {
        FlashSectorSize r{c.off, 0};
        ASSERT_EQ(req(IOCTL_GET_SECTOR_SIZE, &r), 0) << c.off;
        EXPECT_EQ(r.size, c.size) << c.off;
    }
    FlashSectorSize past{0x400000, 0};
    EXPECT_EQ(req(IOCTL_GET_SECTOR_SIZE, &past), -EINVAL);
    int32_t env = 0;
    ASSERT_EQ(req(IOCTL_GET_ENV_SECTOR, &env), 0);
    EXPECT_EQ(env, 0x3F2000);

    std::vector<uint8_t> data(0x3000, 0x5A), back(0x3000, 0);
    FlashSectorIo w{0x100000, 0x3000, data.data()};
    ASSERT_EQ(req(IOCTL_WRITE_SECTOR, &w), 0);
    EXPECT_EQ(w.size, 0x3000);
    FlashSectorIo r{0x100000, 0x3000, back.data()};
    ASSERT_EQ(req(IOCTL_READ_SECTOR, &r), 0);
    EXPECT_EQ(r.size, 0x3000);
    EXPECT_EQ(data, back);

    // the end of the flash cuts a transfer, and past it nothing moves
    FlashSectorIo tail{0x3FF000, 0x3000, back.data()};
    ASSERT_EQ(req(IOCTL_READ_SECTOR, &tail), 0);
    EXPECT_EQ(tail.size, 0x1000);
    FlashSectorIo end{0x400000, 0x1000, back.data()};
    ASSERT_EQ(req(IOCTL_READ_SECTOR, &end), 0);
    EXPECT_EQ(end.size, 0);
    FlashSectorIo neg{-1, 16, back.data()};
    EXPECT_EQ(req(IOCTL_READ_SECTOR, &neg), -EINVAL);
    FlashSectorIo negsize{0, -16, back.data()};
    EXPECT_EQ(req(IOCTL_WRITE_SECTOR, &negsize), -EINVAL);
    FlashSectorIo badbuf{0, 16, reinterpret_cast<void *>(0x10)};
    EXPECT_EQ(req(IOCTL_READ_SECTOR, &badbuf), -EFAULT);
}

TEST_F(BootEnvDev, InstallerSectorWriteIsTheEnvironmentAndSurvivesRestart) {
    // read the environment sector, change it through the variables, and
    // program the old image back as the installer would
    std::vector<uint8_t> sector(0x2000);
    FlashSectorIo r{0x3F2000, 0x2000, sector.data()};
    ASSERT_EQ(req(IOCTL_READ_SECTOR, &r), 0);
    ASSERT_EQ(set("bootcmd", "other"), 0);
    FlashSectorIo w{0x3F2000, 0x2000, sector.data()};
    ASSERT_EQ(req(IOCTL_WRITE_SECTOR, &w), 0);
    std::string v;
    ASSERT_EQ(get("bootcmd", &v), 0);
    EXPECT_EQ(v, "bootdsp i");

    ASSERT_EQ(set("CSP_sdram_size", "32"), 0);
    kf_dev_release(f_);
    f_ = nullptr;
    hw::bootenv_model_stop();
    ASSERT_EQ(hw::bootenv_model_start(kMajor, "flash.img"), 0);
    ASSERT_EQ(kf_dev_open(kMajor, 0, 0, &f_), 0);
    ASSERT_EQ(get("CSP_sdram_size", &v), 0);
    EXPECT_EQ(v, "32");

    // a corrupted sector reads as the boot loader's defaults
    sector.assign(0x2000, 0x00);
    ASSERT_EQ(req(IOCTL_WRITE_SECTOR, &w), 0);
    ASSERT_EQ(get("CSP_sdram_size", &v), 0);
    EXPECT_EQ(v, "16");
}

TEST_F(BootEnvDev, EnvironmentSectorCanLieElsewhere) {
    // an older boot loader's board: the driver answers and the variables
    // live where the test puts the sector
    struct Case { uint32_t off; int rc; } cases[] = {
        {0x3E0000, 0}, {0x3F6000, 0}, {0x3F2000, 0}, {0x3E1000, -EINVAL}, {0x3F3000, -EINVAL}, {0x400000, -EINVAL}};
    for (auto c : cases) EXPECT_EQ(hw::flash_model()->set_env_sector(c.off), c.rc) << std::hex << c.off;
    ASSERT_EQ(hw::flash_model()->set_env_sector(0x3E0000), 0);
    int32_t env = 0;
    ASSERT_EQ(req(IOCTL_GET_ENV_SECTOR, &env), 0);
    EXPECT_EQ(env, 0x3E0000);
    std::string v;
    EXPECT_EQ(get("bootcmd", &v), 0) << "an erased sector reads as the defaults";
    ASSERT_EQ(set("bootcmd", "elsewhere"), 0);
    // the variables went to the new sector, in the boot loader's form
    std::vector<uint8_t> sector(0x2000);
    FlashSectorIo r{0x3E0000, 0x2000, sector.data()};
    ASSERT_EQ(req(IOCTL_READ_SECTOR, &r), 0);
    const char want[] = "bootcmd=elsewhere";
    EXPECT_NE(std::search(sector.begin(), sector.end(), want, want + sizeof want - 1), sector.end());
    ASSERT_EQ(hw::flash_model()->set_env_sector(0x3F2000), 0);
    ASSERT_EQ(get("bootcmd", &v), 0);
    EXPECT_EQ(v, "bootdsp i") << "the sector at 0x3F2000 was left alone";
}

}  // namespace
