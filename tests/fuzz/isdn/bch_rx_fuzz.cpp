// B-channel data mode: arbitrary read-244 records (any length bytes and
// status, up to the 1539 bytes the driver hands out) through the receive
// service, with data mode switched on and off and command-192 parts of
// any length field in between.  An event never carries more than 800 data
// bytes after its flag, goes to the port in data mode, and a frame gives
// the driver never more than 1504 bytes; nothing held exceeds the limit.
//
// Input: operations, each an op byte, then
//   0 a record: u16 size, that many bytes     1 a pass of the receive service
//   2 a part: flag byte, u16 length field, then as many data bytes as the
//     field asks (missing ones are 0)          3 data mode on: port byte
//   4 data mode off
#include <stdio.h>
#include <string.h>

#include <vector>

#include "framerdrv/peb2256.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/layer1/bch_data.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/isdn/isdn_fuzz.h"
#include "tests/support/isdn_doubles.h"
#include "tests/unit/isdn/fake_framer.h"

namespace {

void Fail(const char *why) {
    fprintf(stderr, "fuzz_bch_rx: %s\n", why);
    __builtin_trap();
}

void Check() {
    for (const auto &e : isdn_test::events()) {
        if (e.code != IPS_EVT_DATA_XFER) Fail("an event other than 192");
        if (e.data.empty() || e.data.size() > 1 + BCH_EVENT_DATA_MAX) Fail("event size");
        if (e.data[0] > 1) Fail("event flag");
        if (e.port > 29) Fail("event for no port");
    }
    isdn_test::clear_events();
    for (unsigned i = 0; i < fake_fr.nbch_out; ++i) {
        const fake_bch_rec &r = fake_fr.bch_out[i];
        if (r.size > PEB_TX_HDR_SIZE + BCH_PACKET_MAX) Fail("frame above 1504 bytes");
        if (r.bytes[0] > 5) Fail("frame header");
    }
    fake_fr.nbch_out = 0;
    fake_fr.nwrites = 0;
    if (bch_tmp_len > BCH_PACKET_MAX || bch_tmp_flag > 1) Fail("held part");
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (!isdn_fuzz::open_fake_framer()) Fail("fake framer");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    memset(&fake_fr, 0, sizeof fake_fr);
    g_line_id.store(0xFF);
    bch_tmp_flag = bch_tmp_len = 0;
    while (in.n > 0) {
        switch (in.u8() % 5) {
        case 0: {
            uint8_t rec[PEB_RX_BCH_RECORD_MAX];
            const size_t n = in.bytes(rec, sizeof rec);
            fake_framer_push_bch(rec, static_cast<unsigned>(n));
            break;
        }
        case 1: GBSB_L2RxBCHDataService(); break;
        case 2: {
            const uint8_t flag = in.u8();
            const uint16_t field = in.u16();
            std::vector<uint8_t> msg{IPS_CMD_DATA_XFER, static_cast<uint8_t>(field >> 8),
                                     static_cast<uint8_t>(field), flag};
            msg.resize(4u + field + 1u);
            for (size_t i = 0; i + 1 < field && in.n; ++i) msg[4 + i] = in.u8();
            isdn_test::dispatch_command(0, msg.data());
            break;
        }
        case 3: isdn_test::dispatch_command(in.u8() % 30, IPS_CMD_DATA_MODE_START, {}); break;
        case 4: isdn_test::dispatch_command(0, IPS_CMD_DATA_MODE_STOP, {}); break;
        }
        Check();
    }
    isdn_test::clear_traces();
    return 0;
}
