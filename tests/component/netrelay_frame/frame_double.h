#ifndef TESTS_COMPONENT_NETRELAY_FRAME_FRAME_DOUBLE_H
#define TESTS_COMPONENT_NETRELAY_FRAME_FRAME_DOUBLE_H
// A double of the module's parts the frame calls: each call is logged
// ("ipwatch_setup 0x11"), one of them can be made to fail, and the proxy
// and crypto entries answer what the test sets.
#include <string>
#include <vector>

namespace frame_double {

void reset();
std::vector<std::string> calls();
// The call named (the first word of its log entry) answers -1.
void fail(const std::string &name);
void proxy_answer(int rc);
// Whether each switch-off of telephone events ran with the relay lock
// held and interrupts masked.
std::vector<bool> rfc2833_under_lock();
// The hooks registered when the /proc files were made.
int hooks_at_files();

}  // namespace frame_double
#endif
