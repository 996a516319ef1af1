// Channel layer: the serial console on a pty, user lines, TCP lines.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "pal/pal.h"
#include "services/comm_channel.h"
#include "tests/support/ns_child.h"
#include "tests/unit/services/line_fixture.h"

namespace {

// Runs the channel layer against real descriptors: a pseudo-terminal as the serial console, fake
// and callback-only user lines, and a TCP connection over loopback. The tests write at one end,
// wait with poll until the data has arrived, and then read through the COMM_ or vm_Data calls, so
// that timing does not decide the result. The line table outlives a single test, so a test that
// opens user lines closes them again. Return values differ from one call and line to another, and
// much of the checking pins them down.
bool WaitReadable(int fd, int ms = 5000) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The n bytes the other end wrote, and whatever more is already there:
// waits for the bytes (the bound only guards), never for their absence.
std::string ReadWritten(int fd, size_t n) {
    std::string s;
    // Waits up to 5 seconds while bytes are still due, then polls with no wait to pick up any
    // surplus, so unexpected extra output makes the caller's comparison fail.
    while (WaitReadable(fd, s.size() < n ? 5000 : 0)) {
        char buf[256];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        s.append(buf, static_cast<size_t>(got));
    }
    return s;
}

// Characters written to the master, as line 0 reads them.
std::string ReadLine0(size_t n) {
    std::string s;
    for (int tries = 0; s.size() < n && tries < 5000; ++tries) {
        char c;
        if (COMM_Get_Char(COMM_LINE_SDC0, &c) == 1) s += c;
        else usleep(1000);
    }
    return s;
}

class SerialConsole : public ::testing::Test {
protected:
    int master = -1, slave = -1;
    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        pal_set_console_tty(name);
    }
    void TearDown() override {
        close(master);
        close(slave);
    }
};

TEST_F(SerialConsole, OpensWithTheConsoleSettingsAndFlushesPendingInput) {
    // A new pty is in canonical mode, where input becomes readable only once a line is complete,
    // hence the line feed. The wait that follows makes sure the junk is there before
    // COMM_Initialize flushes.
    ASSERT_EQ(write(master, "junk\n", 5), 5);
    ASSERT_TRUE(WaitReadable(slave));
    ASSERT_EQ(COMM_Initialize(), 0);
    struct termios t;
    // Terminal settings belong to the device and not to a descriptor, so the slave shows what
    // COMM_Initialize set through its own.
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | CRTSCTS | PARENB | CSTOPB), static_cast<tcflag_t>(CREAD | CLOCAL | CRTSCTS));
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(ICRNL | IXOFF));
    EXPECT_EQ(t.c_oflag, static_cast<tcflag_t>(OPOST | ONLCR));
    EXPECT_EQ(t.c_lflag, 0u) << "non-canonical, no echo, no signals";
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // line 0's own descriptor: non-blocking, so a full terminal never
    // holds up the line monitor
    struct stat want;
    ASSERT_EQ(fstat(slave, &want), 0);
    int found = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st;
        if (fd == slave || fd == master || fstat(fd, &st) != 0 || st.st_rdev != want.st_rdev) continue;
        ++found;
        EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR) << fd;
    }
    EXPECT_EQ(found, 1);
    char c;
    EXPECT_EQ(COMM_Get_Char(COMM_LINE_SDC0, &c), -1) << "pending input was flushed";
    EXPECT_EQ(COMM_Recv_Bytes(COMM_LINE_SDC0), -1);
}

TEST_F(SerialConsole, CarriageReturnReadsAsLineFeedAndOutputGetsCrLf) {
    ASSERT_EQ(COMM_Initialize(), 0);
    ASSERT_EQ(write(master, "a\rb", 3), 3);
    EXPECT_EQ(ReadLine0(3), "a\nb");
    // The result counts the caller's 3 characters, not the 4 that reach the terminal after the
    // line feed is expanded. With the single '\n' sent next, the master receives 6.
    EXPECT_EQ(COMM_Put_String(COMM_LINE_SDC0, "x\ny", 3), 3);
    EXPECT_EQ(COMM_Put_Char(COMM_LINE_SDC0, '\n'), 0);
    EXPECT_EQ(ReadWritten(master, 6), "x\r\ny\r\n");
}

TEST_F(SerialConsole, LookAheadAndTheOffSwitch) {
    ASSERT_EQ(COMM_Initialize(), 0);
    ASSERT_EQ(write(master, "pq", 2), 2);
    ASSERT_TRUE(WaitReadable(slave));
    int hit = 0;
    // A hit takes one character from the terminal and holds it, here 'p'. The second call must
    // report that same character and not fetch 'q', and COMM_Recv_Bytes counts it as waiting
    // input.
    for (int i = 0; i < 5000 && !(hit = tty_kbhit(&devSDC_0)); ++i) usleep(1000);
    ASSERT_EQ(hit, 1);
    EXPECT_EQ(tty_kbhit(&devSDC_0), 1) << "the held character is kept";
    EXPECT_EQ(COMM_Recv_Bytes(COMM_LINE_SDC0), 1);

    // While the line is off, reads find nothing and writes claim success but are dropped. The Psu
    // calls pass the switch: they get the held 'p', and the "!" arrives at the master without
    // "lost" before it.
    COMM_Uart_OnOff(COMM_LINE_SDC0, 0);
    char c = 0;
    EXPECT_EQ(COMM_Get_Char(COMM_LINE_SDC0, &c), -1) << "switched off";
    EXPECT_EQ(COMM_Recv_Bytes(COMM_LINE_SDC0), 0);
    EXPECT_EQ(COMM_Put_String(COMM_LINE_SDC0, "lost", 4), 4);
    EXPECT_EQ(COMM_Get_PsuChar(&c), 1);
    EXPECT_EQ(c, 'p');
    EXPECT_EQ(COMM_Put_PsuChar('!'), 0);
    EXPECT_EQ(ReadWritten(master, 1), "!");

    COMM_Uart_OnOff(COMM_LINE_SDC0, 1);
    // 'q' stayed in the terminal while the line was off and is delivered once it is on again.
    EXPECT_EQ(ReadLine0(1), "q");
    EXPECT_EQ(COMM_Get_Char(COMM_LINE_SDC0, &c), -1);
}

// Without /dev/ttyS0 line 0 falls back to descriptor 0, which is used as
// found: the program never reconfigures a terminal it did not open.
TEST_F(SerialConsole, FallbackToStandardInputLeavesItsSettingsAlone) {
    pal_set_console_tty(nullptr);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Chosen to be the opposite of what the console setup applies (no ICANON, no ECHO, ICRNL on),
    // so any reconfiguration would show in the comparison.
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    // Descriptor 0 is shared with the whole test program, so it is saved here and put back before
    // the text that was read is compared.
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(slave, 0), 0);
    EXPECT_EQ(COMM_Initialize(), 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    ASSERT_EQ(write(master, "z\n", 2), 2);
    std::string got = ReadLine0(2);
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(got, "z\n");
}

TEST(UserLines, InvalidIdsMissingCallbacksAndFreeSlots) {
    ASSERT_EQ(COMM_Initialize(), 0);
    char c;
    // 7 is the first id past the user lines, which are 2 to 6. The calls report it differently: 0
    // from the character and string calls that count, an error code from COMM_Put_Char, -1 from
    // COMM_Recv_Bytes.
    EXPECT_EQ(COMM_Get_Char(7, &c), 0);
    EXPECT_EQ(COMM_Put_Char(7, 'x'), COMM_ERR_NOLINE);
    EXPECT_EQ(COMM_Put_String(7, "x", 1), 0);
    EXPECT_EQ(COMM_Recv_Bytes(7), -1);
    EXPECT_EQ(COMM_Recv_Bytes(3), -1) << "user id without an interface";
    EXPECT_EQ(COMM_Get_Parity(3), COMM_ERR_NOLINE);
    EXPECT_EQ(COMM_Get_Parity(1), 0);
    int fd = 5;
    EXPECT_EQ(COMM_Open_Line_IF(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &fd, 4), nullptr);
    EXPECT_EQ(COMM_Close_Line_IF(1), 0);

    FakeLine lines[5];
    // Slots are handed out from the lowest id upwards, so five lines fill 2 to 6 and none is left.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[i].Install(), 2 + i);
    EXPECT_EQ(COMM_Get_Line_Free(), COMM_ERR_NOFREE);
    EXPECT_EQ(COMM_Close_Line_IF(4), 0);
    // Closing a line that is already free returns 1 instead of 0 and does no harm to the slot,
    // which is offered again next.
    EXPECT_EQ(COMM_Close_Line_IF(4), 1);
    EXPECT_EQ(COMM_Get_Line_Free(), 4);
    // a line without put-string writes nothing
    EXPECT_NE(COMM_Open_Line_IF(4, FakeLine::GetC, nullptr, nullptr, nullptr, nullptr, nullptr, &fd, 4), nullptr);
    EXPECT_EQ(COMM_Put_String(4, "abc", 3), 0);
    EXPECT_EQ(COMM_Put_Char(4, 'a'), COMM_ERR_NOLINE);
    EXPECT_EQ(COMM_printf(2, "n=%d", 42), 4);
    EXPECT_EQ(lines[0].out, "n=42");
    // lines[1] has id 3. The last argument of COMM_Get_Char_Echo asks for the echo, and a carriage
    // return is echoed as CR LF.
    lines[1].Feed("\r");
    EXPECT_EQ(COMM_Get_Char_Echo(3, &c, 1), 1);
    EXPECT_EQ(lines[1].out, "\r\n");
    // The lines must go before the test ends, because later tests expect to find id 2 free.
    for (int id = 2; id <= 6; ++id) COMM_Close_Line_IF(id);
}

int g_closed = 0;
// Counts its calls. The refused second open passes the same callback, so a final count of 1 also
// shows that the refusal did not call it.
void CountClose(void *) { ++g_closed; }

TEST(UserLines, CloseCallsTheCloseCallbackOnce) {
    ASSERT_EQ(COMM_Initialize(), 0);
    g_closed = 0;
    int fd = 9;
    CommLineIf *rec = COMM_Open_Line_IF(2, nullptr, nullptr, nullptr, nullptr, nullptr, CountClose, &fd, sizeof fd);
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec->data, static_cast<void *>(&fd)) << "private copy";
    EXPECT_EQ(COMM_Open_Line_IF(2, nullptr, nullptr, nullptr, nullptr, nullptr, CountClose, &fd, sizeof fd), nullptr)
        << "an installed line is not overwritten";
    EXPECT_EQ(COMM_Close_Line_IF(2), 0);
    EXPECT_EQ(g_closed, 1);
}

// Brings up the loopback interface, which is down in a new network namespace. The flags are read
// first so that setting IFF_UP keeps the others.
int Loopback(int s) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return -1;
    ifr.ifr_flags |= IFF_UP;
    return ioctl(s, SIOCSIFFLAGS, &ifr);
}

// A remote console line on a real TCP connection: data both ways, and a
// peer that closes is seen closed, after which the line is freed.
TEST(TcpLine, PeerThatClosesIsDetectedAndItsSlotFreed) {
    NS_RUN([] {
        NS_CHECK(pal_mark_board_netns() == 0);
        NS_CHECK(COMM_Initialize() == 0);
        int l = vm_DataSocket();
        NS_CHECK(Loopback(l) == 0);
        // Port 0 lets the kernel pick a free port, which getsockname reads back below. The address
        // is given in host byte order, as INADDR_LOOPBACK is defined.
        VmDataAddr a = {AF_INET, 0, INADDR_LOOPBACK};
        NS_CHECK(vm_DataBind(l, &a) == l);
        NS_CHECK(vm_DataListen(l, 1) == 0);
        struct sockaddr_in sa;
        socklen_t sl = sizeof sa;
        NS_CHECK(getsockname(l, reinterpret_cast<struct sockaddr *>(&sa), &sl) == 0);
        int peer = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes the connection from the listen queue, so connect returns before
        // accept is called and one thread can play both ends.
        NS_CHECK(connect(peer, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0);
        int s = vm_DataAccept(l, nullptr, nullptr);
        NS_CHECK(s >= 0);

        int id = COMM_Get_Line_Free();
        NS_CHECK(id == 2);
        // The line gets the socket by value through &s and its size, and ETHER_Close ends it:
        // closing the line also closes s, as checked further down.
        NS_CHECK(COMM_Open_Line_IF(id, ETHER_Recv_Char, ETHER_Send_Char, ETHER_Recv_Packet, ETHER_Send_Packet,
                                   ETHER_Check_Rx_Bytes, ETHER_Close, &s, sizeof s) != nullptr);
        char c = 0;
        NS_CHECK(COMM_Get_Char(id, &c) == 0);   // nothing waiting: no wait either
        NS_CHECK(COMM_Recv_Bytes(id) == 0);
        NS_CHECK(vm_DataIsConnected(s) == 1);

        NS_CHECK(send(peer, "hi", 2, 0) == 2);
        NS_CHECK(WaitReadable(s));
        // Two bytes were sent but the answer is 1: it says that input is waiting, not how much.
        NS_CHECK(COMM_Recv_Bytes(id) == 1);
        NS_CHECK(COMM_Get_Char(id, &c) == 1 && c == 'h');
        char buf[8];
        // Returns with the one byte left over from "hi" and does not wait for the buffer of 8 to
        // fill.
        NS_CHECK(COMM_Get_String(id, buf, sizeof buf) == 1 && buf[0] == 'i');
        NS_CHECK(COMM_Put_String(id, "out", 3) == 3);
        NS_CHECK(COMM_Put_Char(id, '!') == 1);
        NS_CHECK(WaitReadable(peer));
        NS_CHECK(recv(peer, buf, sizeof buf, 0) == 4 && memcmp(buf, "out!", 4) == 0);

        close(peer);
        // POLLRDHUP reports that the peer has shut down its side. Waiting for it keeps the checks
        // below from running before the close has arrived.
        struct pollfd p = {s, POLLRDHUP, 0};
        NS_CHECK(poll(&p, 1, 10000) == 1);
        NS_CHECK(vm_DataIsConnected(s) == 0);
        // Negative here, but 0 on the idle connection above: this is how a caller tells a closed
        // peer from a quiet one. vm_DataRecv on the next line returns 0 in both cases.
        NS_CHECK(COMM_Recv_Bytes(id) < 0);
        NS_CHECK(vm_DataRecv(s, buf, 1, 0) == 0);
        // writing to the gone peer must not kill the board with SIGPIPE
        for (int i = 0; i < 3; ++i) COMM_Put_String(id, "late", 4);
        NS_CHECK(COMM_Close_Line_IF(id) == 0);
        // EBADF shows that the descriptor itself is gone, not merely the slot's entry.
        NS_CHECK(fcntl(s, F_GETFD) == -1 && errno == EBADF);
        NS_CHECK(COMM_Get_Line_Free() == id);
        vm_DataCloseSocket(l);
        return std::string();
    });
}

TEST(Sockets, RecvWithoutDataAndSelectTicks) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(vm_DataFcntl(sv[0], F_SETFL, O_NONBLOCK), 0);
    char b;
    // An empty non-blocking socket gives 0, where plain recv would return -1 with EAGAIN.
    EXPECT_EQ(vm_DataRecv(sv[0], &b, 1, 0), 0);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(sv[0], &rd);
    // The last argument is a tick count rather than a timeval; with nothing to read, the call runs
    // out and returns 0.
    EXPECT_EQ(vm_DataSelect(sv[0] + 1, &rd, nullptr, nullptr, 1), 0);
    uint8_t src[16] = {2, 0, 1, 2, 3, 4}, dst[16] = {};
    EXPECT_EQ(vm_DataAddrCopy(dst, src), 16);
    EXPECT_EQ(memcmp(dst, src, 16), 0);
    EXPECT_EQ(vm_DataIsConnected(sv[0]), 1) << "no TCP state: the peer name decides";
    close(sv[1]);
    // The peer is closed now, yet the result is the same 0 as for no data, so this call alone
    // cannot show a lost connection.
    EXPECT_EQ(vm_DataRecv(sv[0], &b, 1, 0), 0);
    close(sv[0]);
}

}  // namespace
