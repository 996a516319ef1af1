#ifndef TESTS_SUPPORT_LAPD_BOARD_H
#define TESTS_SUPPORT_LAPD_BOARD_H
// The board up to LAPD on the real line, as the LAPD tests run it:
// framerdrv in the kernel facade on the framer, GPIO and EMAC models, the
// E1 line captured, the stack's devices open, LAPD under the layer-3
// double (tests/support/l3_double.h), the layer-2 trace on.  The line's
// far end is left to the test (hw_models_take_line_fd(), or line_path).
// On the board root as it is: a fixture starts from a fresh one.
namespace tg_test {

struct LapdBoardOptions {
    bool network_side = false;  // G_line_interface bit 0 clear, the capture's side
    const char *pcap = "lapd.pcap";
    bool answer_ph_ai = true;   // the double asks for the data link on PH_AI
    bool service_thread = false;
    const char *line_path = nullptr;  // connect the line to this socket
};

// False (with a test failure) when a piece does not start.
bool lapd_board_start(const LapdBoardOptions &o);
void lapd_board_stop();
// The line start as the gateway core makes it: the flag, the programme.
void lapd_board_line_start();

}  // namespace tg_test

#endif
