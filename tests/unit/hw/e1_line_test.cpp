// The line socket's records and the capture file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framerdrv/peb2256.h"
#include "peers/scriptline/scriptline.h"
#include "platform/hw/e1_line.h"
#include "tests/support/fresh_board.h"

namespace {

using E1LineTest = FreshBoardTest;  // the capture file is appended to

TEST_F(E1LineTest, MalformedRecordsAreDroppedAndCounted) {
    // A sequenced-packet socket keeps record borders: each send arrives as one record, so a
    // malformed one cannot run into the next.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    hw::Peb2256Model fr;
    hw::E1Line line(fr, sv[0]);
    uint8_t short_rec[2] = {1, 16};
    uint8_t lying[8] = {E1_REC_DCH_FRAME, 16, 10, 0, 1, 2, 3, 4};   // says 10, carries 4
    uint8_t unknown[4] = {77, 0, 0, 0};
    uint8_t bad_line[6] = {E1_REC_LINE, 0, 2, 0, 1, 0};             // condition record of 2 bytes
    const std::pair<const uint8_t *, size_t> recs[] = {
        {short_rec, sizeof short_rec}, {lying, sizeof lying}, {unknown, sizeof unknown}, {bad_line, sizeof bad_line}};
    for (auto &r : recs) ASSERT_GT(send(sv[1], r.first, r.second, 0), 0);
    // Dropped records count in the result too: four were taken off the socket, and none reached
    // the framer.
    EXPECT_EQ(line.pump(), 4);
    EXPECT_EQ(line.malformed(), 4u);
    EXPECT_EQ(fr.rx_pending(0), 0u);
    EXPECT_EQ(fr.line_conditions(), 0);
    // The same line goes on working after the bad records, and the malformed count stays at 4.
    scriptline::ScriptLine peer(sv[1]);
    peer.dch({1, 2, 3});
    peer.line(E1_COND_AIS);
    EXPECT_EQ(line.pump(), 2);
    EXPECT_EQ(line.malformed(), 4u);
    EXPECT_EQ(fr.rx_pending(0), 1u);
    EXPECT_EQ(fr.line_conditions(), E1_COND_AIS);
}

// A far end that steps only when the board sent something counts on this.
TEST_F(E1LineTest, RecordsOutCountsWhatLeftOnly) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    hw::Peb2256Model fr;
    hw::E1Line line(fr, sv[0]);
    EXPECT_EQ(line.records_out(), 0u);
    line.send_status();
    line.send_status();
    EXPECT_EQ(line.records_out(), 2u);
    {
        // The inner block limits the peer's life; the last send below relies on its being gone.
        scriptline::ScriptLine peer(sv[1]);
        EXPECT_EQ(peer.receive().size(), 2u);
        EXPECT_EQ(line.records_in(), 0u) << "what the board sends is not counted as in";
    }
    line.send_status();  // the far end is gone: the record is lost, not counted
    EXPECT_EQ(line.records_out(), 2u);
}

TEST_F(E1LineTest, CaptureHasLinuxLapdHeaderAndAppendsAcrossRestarts) {
    const char *path = "cap.pcap";
    // The second run opens the file that the first one left, so it must add a record without a
    // second file header.
    for (int run = 0; run < 2; ++run) {
        hw::PcapLapd p;
        ASSERT_EQ(p.open(path, false), 0);
        uint8_t f[3] = {0x00, 0x01, 0x7F};
        p.write(true, f, sizeof f);
    }
    int fd = open(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    // A 24-byte file header, then per run a 16-byte record header, a 16-byte link header and the
    // 3-byte frame: 94 bytes in all.
    ASSERT_EQ(n, 24 + 2 * (16 + 16 + 3));
    uint32_t magic, linktype;
    // Copied without swapping bytes, so the file header is expected in the host's byte order.
    memcpy(&magic, buf, 4);
    memcpy(&linktype, buf + 20, 4);
    EXPECT_EQ(magic, 0xa1b2c3d4u);
    EXPECT_EQ(linktype, 177u);
    // The first record's link header, behind the file header and the record header. Its 16-bit
    // fields are put together high byte first, unlike the header fields above.
    const uint8_t *ph = buf + 24 + 16;
    EXPECT_EQ(ph[0] << 8 | ph[1], 4) << "sent by the board";
    EXPECT_EQ(ph[2] << 8 | ph[3], 8445);
    EXPECT_EQ(ph[6], 0) << "user side";
    EXPECT_EQ(ph[14] << 8 | ph[15], 0x0030);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
