// The main control board's call-control commands: queued by the main
// thread, served in layer3_main as requests to layer 3.
//
// Channel fitting: the board may name any channel; the message names the
// block's.  Only a channel identification that lies wholly inside the
// command's payload is fitted; one that runs past it drops the command
// (traced), and one of length 0 is left as it is.  A SETUP command that
// cannot be served is answered with event 186, but for one dropped so,
// for which no reason fits.
#include <stdio.h>
#include <string.h>

#include "console/console_globals.h"
#include "isdn/callctl/callctl.h"
#include "isdn/callctl/callctl_internal.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_sys.h"
#include "isdn/layer1/bch_data.h"
#include "isdn/layer3/layer3.h"

uint8_t cmd_buf[CC_BUF_SIZE];

using callctl::ticks;

namespace {

constexpr unsigned kPayload = 5;   // cmd_buf: the message type
constexpr unsigned kElements = 6;  // cmd_buf: the first element
constexpr uint8_t kChannelBit = 0x80;
constexpr uint8_t kLineToIdleCause = 31;

uint8_t block_of_cmd() { return cmd_buf[0]; }
unsigned payload_end() { return kPayload + cmd_buf[2]; }  // one past the payload

// The channel identification's last octet := the block's channel number.
// False when the element runs past the payload: the command is dropped.
bool fit_channel(uint8_t block) {
    const int at = CALL_FindInfoElementFromCmd(IE_CHANNEL_ID);
    if (at < 0) return true;
    const unsigned end = payload_end();
    const unsigned len = static_cast<unsigned>(at) + 1 < end ? cmd_buf[at + 1] : 0;
    const unsigned last = static_cast<unsigned>(at) + 1 + len;
    if (static_cast<unsigned>(at) + 1 >= end || last >= end) {
        mt_printf("[%08d]CALL_VariableCmdProcess: %d, channel identification past the command, dropped\r\n",
                  ticks(), block);
        return false;
    }
    // of length 0 its "last octet" would be its length octet: left as it is
    if (len) cmd_buf[last] = static_cast<uint8_t>((block <= 15 ? block : block + 1) | kChannelBit);
    return true;
}

void request(uint8_t code) { CALL_MakeMsgToL3(block_of_cmd(), code); }

void fitted_request(uint8_t code) {
    const uint8_t block = block_of_cmd();
    if (fit_channel(block)) CALL_MakeMsgToL3(block, code);
}

void clearing_request(uint8_t code) {
    disable_ppp(static_cast<uint8_t>(block_of_cmd() - 1));
    request(code);
}

void refused(uint8_t block, uint8_t reason) { CALL_SendMsgToMP(block, IPS_EVT_CALL_REFUSED, 255, reason); }

// "#b-Us# " for the blocks from 0 up to the first idle one.
void trace_blocks() {
    char text[16 + 16 * L3_BLOCKS];
    size_t n = 0;
    for (int b = 0; b < L3_BLOCKS; ++b) {
        const int s = L3_GetState(b);
        n += static_cast<size_t>(snprintf(text + n, sizeof text - n, "#%d-U%d# ", b, s));
        if (s == L3_U0) break;
    }
    LAYER3_Print("[%08d]L3:%s\r\n", ticks(), text);
}

}  // namespace

extern "C" int GTRB_Q931CmdProcess(uint8_t port, uint16_t n, const uint8_t *code) {
    // Call control keeps n in one byte, and an empty payload has no
    // message type to serve.
    if (n == 0 || n > CC_CMD_PAYLOAD_MAX || !code) {
        mt_printf("[%08d]GTRB_Q931CmdProcess: command refused, length %u\r\n", ticks(), n);
        return 0;
    }
    COM_MAILBOX &mb = T_TMP_MAILBOX;
    mb.type = 0;
    mb.sub = 0;
    mb.ch = static_cast<uint8_t>(port + 1);
    mb.len = n + 4u;
    memcpy(mb.data, code, n + 3u);
    mb.data[n + 3] = 0;  // counted by len, not significant
    return COM_AddQ(&DIDLTOL3Q, &mb, mb.len);
}

extern "C" void CALL_VariableCmdProcess(uint8_t block, COM_MAILBOX *record) {
    if (!record) return;
    const uint8_t n = record->data[2];
    cmd_buf[0] = block;
    cmd_buf[1] = 0;
    cmd_buf[2] = n;
    cmd_buf[3] = cmd_buf[4] = 0;
    memcpy(cmd_buf + kPayload, record->data + 3, n);
    if (n == 0) return;  // no message type: GTRB_Q931CmdProcess never queues one

    struct Row {
        uint8_t code;
        void (*serve)(void);
    };
    static const Row kRows[] = {
        {IPS_CC_ALERTING, CALL_AlertProcess},     {IPS_CC_CALL_PROCEEDING, CALL_CallProcProcess},
        {IPS_CC_CONNECT, CALL_ConnectProcess},    {IPS_CC_CONNECT_ACK, CALL_ConnAckProcess},
        {IPS_CC_PROGRESS, CALL_ProgProcess},      {IPS_CC_SETUP, CALL_SetupProcess},
        {IPS_CC_SETUP_ACK, CALL_SetupAckProcess}, {IPS_CC_USER_INFO, CALL_UserInfoProcess},
        {IPS_CC_DISCONNECT, CALL_DisconProcess},  {IPS_CC_RELEASE, CALL_RelProcess},
        {IPS_CC_RELEASE_COMPLETE, CALL_RelCompProcess}, {IPS_CC_FACILITY, CALL_FacilityProcess},
        {IPS_CC_INFORMATION, CALL_InformProcess},
    };
    for (const Row &r : kRows)
        if (r.code == record->data[0]) return r.serve();
}

// ---- the handlers ----

extern "C" void CALL_AlertProcess(void) {
    if (CALL_FindInfoElementFromCmd(IE_CHANNEL_ID) < 0) mt_printf("[%08d]L3:CALL_AlertProcess\r\n", ticks());
    fitted_request(CC_ALERTING_REQ);
}
extern "C" void CALL_CallProcProcess(void) { fitted_request(CC_PROCEEDING_REQ); }
extern "C" void CALL_ConnectProcess(void) { fitted_request(CC_SETUP_RESP); }
extern "C" void CALL_ConnAckProcess(void) { request(CC_CONNECT_ACK_REQ); }
extern "C" void CALL_ProgProcess(void) { request(CC_PROGRESS_REQ); }
extern "C" void CALL_SetupAckProcess(void) { fitted_request(CC_MORE_INFO_REQ); }
extern "C" void CALL_UserInfoProcess(void) { request(CC_USER_INFO_REQ); }
extern "C" void CALL_DisconProcess(void) { clearing_request(CC_DISCONNECT_REQ); }
extern "C" void CALL_RelProcess(void) { clearing_request(CC_RELEASE_REQ); }
extern "C" void CALL_RelCompProcess(void) { clearing_request(CC_RELEASE_COMPLETE_REQ); }
extern "C" void CALL_FacilityProcess(void) { request(CC_FACILITY_REQ); }
extern "C" void CALL_InformProcess(void) { request(CC_INFO_REQ); }

extern "C" void CALL_SetupProcess(void) {
    const uint8_t block = block_of_cmd();
    const uint8_t link = G_line_est_state.load(std::memory_order_relaxed);
    if (link != L3_LINE_EST) {
        refused(block, CC_REFUSED_LINK_DOWN);
        CALL_SendL3Primitive(0, CC_DL_EST_REQ);
        LAYER3_Print("[%08d]G_line_est_state != ESTABLISHED %x \r\n", ticks(), link);
        return;
    }
    if (L3_GetState(block) != L3_U0) {
        CALL_ForcedLineToIdle(block);
        refused(block, CC_REFUSED_BUSY);
        trace_blocks();
        return;
    }
    if (!fit_channel(block)) return;
    const uint8_t ports = Num_Of_Port.load();
    if (block > ports) {
        refused(block, CC_REFUSED_PORT);
        LAYER3_Print("[%08d]This Channel isn't allowed(%d). Max Port Number is (%d)\r\n", ticks(), block, ports);
        return;
    }
    CALL_MakeMsgToL3(block, CC_SETUP_REQ);
}

// ---- building requests ----

extern "C" int CALL_FindInfoElementFromCmd(uint8_t id) {
    const unsigned end = payload_end();
    for (unsigned at = kElements; at < end;) {
        if (cmd_buf[at] == id) return static_cast<int>(at);
        if (cmd_buf[at] & 0x80) {
            ++at;
        } else {
            if (at + 1 >= end) break;
            at += 2u + cmd_buf[at + 1];
        }
    }
    return -1;
}

extern "C" void CALL_MakeMsgToL3(uint8_t block, uint8_t code) {
    const unsigned n = cmd_buf[2];
    const unsigned elements = n ? n - 1 : 0;
    memcpy(T_L3_TX_MB.data + Q931_HDR_LEN, cmd_buf + kElements, elements);
    T_L3_TX_MB.len = Q931_HDR_LEN + elements;
    CALL_SendL3Message(block, code, &T_L3_TX_MB);
}

extern "C" void CALL_SendReject(uint8_t block, uint8_t cause) {
    static const uint8_t kCauses[] = {17, 21, 26, 34, 44, 65, 81, 88, 96};
    for (uint8_t c : kCauses) {
        if (c != cause) continue;
        callctl::put_cause(&T_L3_TX_MB, cause);
        CALL_SendL3Message(block, CC_REJECT_REQ, &T_L3_TX_MB);
        return;
    }
}

extern "C" void CALL_ForcedLineToIdle(uint8_t block) {
    if (block == 0 || block > L3_LAST_BLOCK) return;
    LAYER3_Print("[%08d]L3:%d, notU0(U%d)\r\n", ticks(), block, L3_GetState(block));
    callctl::put_cause(&T_L3_TX_MB, kLineToIdleCause);
    LAYER3_SendL2Message(block, &l3cb[block], &T_L3_TX_MB, Q931_RELEASE_COMP);
    // layer 3's free: U0, no call reference, the block's timers deleted,
    // the port flagged for destruction
    L3_ClearStateNCr(block);
    LAYER3_Print("[%08d]L3:%d Forced Idle\r\n", ticks(), block);
}

extern "C" void CALL_MakeLineToIdle(uint8_t block) {
    callctl::put_cause(&T_L3_TX_MB, kLineToIdleCause);
    CALL_SendL3Message(block, CC_DISCONNECT_REQ, &T_L3_TX_MB);
}

extern "C" void CALL_DispVarCmdEvt(int kind, int count) {
    static char VAR_CMDEVT[2 * CC_BUF_SIZE + 1];
    if (count < 0) count = 0;
    if (count > CC_BUF_SIZE) count = CC_BUF_SIZE;
    mt_printf(kind == 1 ? "[%08d]#C:" : "[%08d]#E:", ticks());
    ConvertBufToHex(VAR_CMDEVT, kind == 1 ? cmd_buf : evt_buf, count);
    mt_printf("%s#\r\n", VAR_CMDEVT);
}
