#ifndef TESTS_SUPPORT_CC_DOUBLE_H
#define TESTS_SUPPORT_CC_DOUBLE_H
// Call control as layer 3 sees it, in g_isdn_hooks: CALL_ServL3Message
// records every indication (code, block, sub, the bytes) and runs what
// the test asked to be done inside it; CALL_VariableCmdProcess records
// each command record layer3_main takes off DIDLTOL3Q; L3_SendVarMsgToMP
// records what layer 3 passes for the main control board.  Requests go to
// layer 3 as call control makes them (built in T_L3_TX_MB).
#include <stdint.h>

#include <functional>
#include <vector>

namespace isdn_test {

typedef std::vector<uint8_t> Bytes;

struct Indication {
    uint8_t code;
    uint8_t block;
    uint8_t sub;  // the block's state when it was passed
    Bytes data;   // the elements, or nothing
    bool operator==(const Indication &) const = default;
};

struct Record {
    uint8_t ch;
    Bytes data;
    bool operator==(const Record &) const = default;
};

// Installs the three hooks and forgets everything recorded or asked for.
void cc_double_start();

// Indications since the last call (and their codes only).
std::vector<Indication> cc_taken();
std::vector<uint8_t> cc_codes();
// Command records served (the double's own included) and messages for the
// main control board, since the last call.
std::vector<Record> cc_commands();
std::vector<Record> cc_var_msgs();

// A request with elements (len 5 + their number, elements from data byte 5).
void cc_request(uint8_t block, uint8_t code, const Bytes &elements = {});
// A data-less request (len 0).
void cc_primitive(uint8_t block, uint8_t code);

// The request as a command record on DIDLTOL3Q: layer3_main's next pass
// hands it to the double, which makes the request there, under the pass's
// lock, as call control serves a command of the main control board.
void cc_queue_request(uint8_t block, uint8_t code, const Bytes &elements = {});

// Runs act inside the next indication with this code (after recording
// it), or inside every one when `every`.
void cc_on(uint8_t code, std::function<void(const Indication &)> act, bool every = false);

}  // namespace isdn_test

#endif
