#ifndef TESTS_SUPPORT_ISDN_DOUBLES_H
#define TESTS_SUPPORT_ISDN_DOUBLES_H
// Doubles of what the ISDN stack uses of its neighbours: trace lines and
// the gateway core (events, globals, descriptors); thread names are
// recorded by tests/support/threadname_double.h.
#include <stdint.h>

#include <string>
#include <vector>

namespace isdn_test {

struct Event {
    uint8_t port;
    uint8_t code;
    std::vector<uint8_t> data;
    bool operator==(const Event &) const = default;
};

std::vector<std::string> traces();
void clear_traces();
// Number of trace lines that contain text.
int trace_count(const std::string &text);

std::vector<Event> events();
void clear_events();

}  // namespace isdn_test

#endif
