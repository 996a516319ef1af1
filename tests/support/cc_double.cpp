/*
 * Records what layer 3 passes to its hooks, and sends it requests either directly or through
 * DIDLTOL3Q. cc_double_start has to come first, because it installs the hooks and empties the
 * lists. A hook copies the mailbox into a list under g_lock, and the readers swap that list out
 * under the same lock. A queued request comes back through variable_cmd, which knows it by its
 * type and ends in cc_request like a direct one.
 */
#include "tests/support/cc_double.h"

#include <algorithm>
#include <mutex>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/layer3/layer3.h"

namespace isdn_test {

namespace {

constexpr uint8_t kOwnRecord = 0xCC;  // type of the records cc_queue_request makes

struct Reaction {
    uint8_t code;
    std::function<void(const Indication &)> act;
    bool every;
};

std::mutex g_lock;  // guards the records; reactions run on layer3_main's thread only
std::vector<Indication> g_taken;
std::vector<Record> g_commands;
std::vector<Record> g_var_msgs;
std::vector<Reaction> g_reactions;

Bytes body(const COM_MAILBOX *m) {
    // A len above the array's size is cut, so the copy stays inside the mailbox.
    const uint32_t n = std::min<uint32_t>(m->len, COM_MAILBOX_DATA_MAX);
    return Bytes(m->data, m->data + n);
}

void serv_l3_message(uint8_t block, COM_MAILBOX *m) {
    const Indication ind{m->type, block, m->sub, body(m)};
    {
        // The lock is released before the reaction runs: act may call cc_taken, which locks this
        // non-recursive mutex again.
        std::lock_guard<std::mutex> lk(g_lock);
        g_taken.push_back(ind);
    }
    for (auto it = g_reactions.begin(); it != g_reactions.end(); ++it) {
        if (it->code != ind.code) continue;
        // Copied, and a one-shot entry erased, before the call, because act may itself call cc_on
        // and the push_back could invalidate the iterator. Of two one-shots for one code, the
        // older runs now and the newer at the next such indication.
        const auto act = it->act;
        if (!it->every) g_reactions.erase(it);
        act(ind);
        return;
    }
}

void cc_request_of(uint8_t block, const Bytes &rec);

void variable_cmd(uint8_t block, COM_MAILBOX *m) {
    const Bytes rec = body(m);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_commands.push_back({block, rec});
    }
    // An empty record has no code byte for cc_request_of to read at rec[0].
    if (m->type == kOwnRecord && !rec.empty()) cc_request_of(block, rec);
}

void cc_request_of(uint8_t block, const Bytes &rec) { cc_request(block, rec[0], Bytes(rec.begin() + 1, rec.end())); }

void var_msg(uint8_t channel, COM_MAILBOX *m) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_var_msgs.push_back({channel, body(m)});
}

template <class T>
std::vector<T> take(std::vector<T> &v) {
    std::lock_guard<std::mutex> lk(g_lock);
    std::vector<T> out;
    out.swap(v);
    return out;
}

}  // namespace

void cc_double_start() {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_taken.clear();
        g_commands.clear();
        g_var_msgs.clear();
    }
    g_reactions.clear();
    g_isdn_hooks.CALL_ServL3Message = serv_l3_message;
    g_isdn_hooks.CALL_VariableCmdProcess = variable_cmd;
    g_isdn_hooks.L3_SendVarMsgToMP = var_msg;
}

std::vector<Indication> cc_taken() { return take(g_taken); }

std::vector<uint8_t> cc_codes() {
    std::vector<uint8_t> codes;
    for (const Indication &i : cc_taken()) codes.push_back(i.code);
    return codes;
}

std::vector<Record> cc_commands() { return take(g_commands); }
std::vector<Record> cc_var_msgs() { return take(g_var_msgs); }

void cc_request(uint8_t block, uint8_t code, const Bytes &elements) {
    COM_MAILBOX &m = T_L3_TX_MB;
    // Elements that don't fit behind the header are dropped. With the 5-byte header, 3 elements
    // give len 8.
    const size_t n = std::min<size_t>(elements.size(), COM_MAILBOX_DATA_MAX - Q931_HDR_LEN);
    std::copy_n(elements.begin(), n, m.data + Q931_HDR_LEN);
    m.len = static_cast<uint32_t>(Q931_HDR_LEN + n);
    CALL_SendL3Message(block, code, &m);
}

void cc_primitive(uint8_t block, uint8_t code) { CALL_SendL3Primitive(block, code); }

void cc_queue_request(uint8_t block, uint8_t code, const Bytes &elements) {
    COM_MAILBOX m{};
    m.type = kOwnRecord;
    m.ch = block;
    m.data[0] = code;
    // The code takes data byte 0, which leaves one byte less for elements; 3 of them give len 4.
    const size_t n = std::min<size_t>(elements.size(), COM_MAILBOX_DATA_MAX - 1);
    std::copy_n(elements.begin(), n, m.data + 1);
    m.len = static_cast<uint32_t>(1 + n);
    COM_AddQ(&DIDLTOL3Q, &m, m.len);
}

void cc_on(uint8_t code, std::function<void(const Indication &)> act, bool every) {
    g_reactions.push_back({code, std::move(act), every});
}

}  // namespace isdn_test
