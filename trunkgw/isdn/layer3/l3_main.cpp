// Layer 3's blocks, its start and pass, the primitives LAPD hands up, the
// reaction of each block to the data link's establishment and release,
// and the queries other threads make.
//
// Data-link loss (Q.931 5.8.9): an active call keeps its block while
// T309 runs; one DL-ESTABLISH request goes to LAPD for each release that
// leaves a call active, and T309 is started only when it is not already
// running, so a link that keeps failing to come back still clears the
// calls when T309 runs out.
#include <stdio.h>
#include <string.h>

#include "console/console_globals.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/common/isdn_sys.h"
#include "isdn/layer1/pril1.h"
#include "isdn/layer3/layer3.h"
#include "isdn/layer3/layer3_internal.h"

// The call blocks, shared by all of layer 3. Block 0 is scratch: it carries answers to messages
// that match no call. Blocks 1 to L3_LAST_BLOCK each serve the port numbered one lower, so port 4
// is block 5.
L3CB l3cb[L3_BLOCKS];
// Set to 1 once a received RELEASE has been indicated to call control; idle() resets it with the
// rest of the block.
uint8_t RelCompWait[L3_BLOCKS];
COM_MAILBOX L3_RET_MB[L3_BLOCKS];
std::atomic<uint8_t> G_line_est_state{0};
// 0 while the link is reported up, 1 while down; starting at 1 lets the first establishment be
// reported.
std::atomic<uint8_t> g_bpri_lapd_status{1};
// Held through each step of the pass, hooks included. It is not recursive, so a hook called from
// the pass must not call a function that takes it, such as GTRB_SetEnblockPreSeize.
std::mutex g_layer3_mutex;

using namespace layer3;

namespace layer3 {

int ticks() { return static_cast<int>(Sys_ticks.load(std::memory_order_relaxed)); }

// The atomic read lets other threads query without the mutex. A block out of range reads as U0, so
// a caller can't tell it from an idle one.
uint8_t state(int block) {
    if (block < 0 || block >= L3_BLOCKS) return L3_U0;
    return __atomic_load_n(&l3cb[block].state, __ATOMIC_RELAXED);
}

void set_state(uint8_t block, uint8_t next) {
    if (block < L3_BLOCKS) __atomic_store_n(&l3cb[block].state, next, __ATOMIC_RELAXED);
}

// Ends the call but keeps its reference, which no longer matches because the lookups skip blocks
// in U0. An out-of-range block is handed back untouched.
uint8_t idle(uint8_t block) {
    if (block >= L3_BLOCKS) return block;
    set_state(block, L3_U0);
    l3cb[block].preseize = 0;
    COM_DeleteAllTimer(&L3_TmrBlk, block);
    RelCompWait[block] = 0;
    // block 0 is the scratch block: no port behind it
    return block ? Gateway_Destroy_Channel(static_cast<uint8_t>(block - 1)) : 0xFF;
}

// As idle(), but the call reference is wiped too.
uint8_t clear(uint8_t block) {
    if (block >= L3_BLOCKS) return block;
    l3cb[block].cr_hi = 0;
    l3cb[block].cr_lo = 0;
    return idle(block);
}

}  // namespace layer3

namespace {

// The data link's state for the main control board's side (the body is
// 0x40 for established, 0x41 for released); nothing is queued for 255.
void report_link(uint8_t body) {
    if (!g_isdn_hooks.L3_SendVarMsgToMP) return;
    T_L3_TX_MB.type = 0;
    T_L3_TX_MB.ch = 255;
    T_L3_TX_MB.sub = 0;
    T_L3_TX_MB.len = 1;
    T_L3_TX_MB.data[0] = body;
    g_isdn_hooks.L3_SendVarMsgToMP(255, &T_L3_TX_MB);
}

void link_up(bool confirm) {
    const uint8_t leds = G_led_status.load();
    if (!confirm) LAYER3_Print("[%08d]L3:G_led_status: %x\n", ticks(), leds);
    // A set LED bit means the link was down, so a repeated establishment is not reported again.
    // The bit must be tested before it is cleared below.
    if (leds & LED_LAPD) report_link(0x40);
    G_line_est_state.store(L3_LINE_EST, std::memory_order_relaxed);
    G_led_status.fetch_and(static_cast<uint8_t>(~LED_LAPD));
    for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) {
        if (confirm) LAYER3_L2LinkEstConf(b, &l3cb[b]);
        else LAYER3_L2LinkEstInd(b, &l3cb[b]);
    }
    // Told to this target only on a change from down to up.
    if (g_TargetSystem_Id.load() == 7 && g_bpri_lapd_status.load(std::memory_order_relaxed) != 0) {
        GTRB_SendLapdStateToHCUP(1);
        g_bpri_lapd_status.store(0, std::memory_order_relaxed);
    }
    if (confirm) LAYER3_Print("[%08d]L3:EST_CONF\r\n", ticks());
    else LAYER3_Print("[%08d]L3:EST_IND\n\r", ticks());
}

void link_down() {
    // The bit is still clear only if the link was up, so repeated releases report once.
    if (!(G_led_status.load() & LED_LAPD)) report_link(0x41);
    G_line_est_state.store(0, std::memory_order_relaxed);
    LAYER3_Print("[%08d]G_line_est_state = RELEASED\r\n", ticks());
    bool active = false;
    for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) {
        if (state(b) == L3_U10) active = true;
        LAYER3_L2LinkRelInd(b, &l3cb[b]);
    }
    // Asked once after the loop, however many calls are active: three calls in U10 still give one
    // request.
    if (active) LAYER3_SendL2Primitive(0, DL_EST_REQ);
    G_led_status.fetch_or(LED_LAPD);
    if (g_TargetSystem_Id.load() == 7) {
        GTRB_SendLapdStateToHCUP(0);
        // Arms the next link_up() to report the link again.
        g_bpri_lapd_status.store(1, std::memory_order_relaxed);
    }
    LAYER3_Print("[%08d]L3:REL_IND\r\n", ticks());
}

}  // namespace

// ---- start and pass ----

extern "C" void L3_ClearStateNCr(uint8_t block) { clear(block); }

extern "C" void LAYER3_InitL3Para(void) {
    std::lock_guard<std::mutex> lk(g_layer3_mutex);
    for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) L3_ClearStateNCr(b);
    // Covers block 0 too, which the loop above leaves out. Lookups compare this length, and only
    // two-octet references are accepted.
    for (L3CB &cb : l3cb) cb.cr_len = 2;
    COM_InitQ(&L3TOL2Q);
    COM_InitQ(&SVCTOL2Q);
    COM_InitQ(&L2TOSVCQ);
    COM_InitQ(&DIDLTOL3Q);
    // Bit set is LED off, so the first establishment counts as a change.
    G_led_status.fetch_or(LED_LAPD);
}

extern "C" void CALL_InitCallPara(void) { COM_InitQ(&L3TOMPVARQ); }

extern "C" void LAYER3_Init(void) {
    LAYER3_InitL3Para();
    CALL_InitCallPara();
}

// Takes at most one message from each queue, then serves the timers. The mutex is released between
// steps so that waiting threads can get in.
extern "C" void LAYER3_Pass(void) {
    {
        std::lock_guard<std::mutex> lk(g_layer3_mutex);
        if (COM_CheckQ(&L2TOL3Q) && COM_DeleteQ(&L2TOL3Q, &T_L3_RX_MB)) LAYER3_ServL2Message(&T_L3_RX_MB);
    }
    {
        std::lock_guard<std::mutex> lk(g_layer3_mutex);
        // The message leaves the queue before the hook is tested, so without a hook it is dropped.
        if (COM_CheckQ(&DIDLTOL3Q) && COM_DeleteQ(&DIDLTOL3Q, &T_L3_RX_MB) && g_isdn_hooks.CALL_VariableCmdProcess)
            g_isdn_hooks.CALL_VariableCmdProcess(T_L3_RX_MB.ch, &T_L3_RX_MB);
    }
    std::lock_guard<std::mutex> lk(g_layer3_mutex);
    LAYER3_TimeoutManage();
}

// ---- primitives from LAPD ----

extern "C" void LAYER3_ServL2Message(COM_MAILBOX *mailbox) {
    if (!mailbox) return;
    switch (mailbox->type) {
    case PH_AI:
        if (!G_link_est_start.load()) {
            LAYER3_Print("[%08d]L3:MP not ready!\n\r", ticks());
            break;
        }
        LAYER3_SendL2Primitive(0, DL_EST_REQ);
        LAYER3_SendCcPrimitive(0, CC_PH_AI_IND);
        LAYER3_Print("[%08d]L3:PH-AI\r\n", ticks());
        break;
    case PH_DI:
        // Losing layer 1 clears active calls as well, with no T309 grace; call control gets one
        // indication for them all.
        for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) L3_ClearStateNCr(b);
        LAYER3_SendCcPrimitive(0, CC_PH_DI_IND);
        LAYER3_Print("[%08d]L3:PH-DI\r\n", ticks());
        break;
    case DL_EST_IND: link_up(false); break;
    case DL_EST_CONF: link_up(true); break;
    case DL_REL_IND: link_down(); break;
    case DL_DATA_IND: {
        // The message type is the fifth octet, data[4], so a message of four octets or fewer can't
        // be decoded.
        if (mailbox->len <= 4) break;
        // A negative result means the message was already answered or dropped, and neither branch
        // below takes it.
        const int block = LAYER3_GetL3Data(0, mailbox);
        if (tr_l3_Flag.load(std::memory_order_relaxed))
            LAYER3_DisplayMB(static_cast<uint8_t>(block & 0xFF), mailbox, L3_RX);
        if (block == L3_GLOBAL_CALL) LAYER3_GlobalCall(mailbox);
        else if (block >= 1 && block <= L3_LAST_BLOCK) LAYER3_L2DataInd(static_cast<uint8_t>(block), mailbox);
        break;
    }
    case DL_UDATA_IND: LAYER3_Print("[%08d]L3:UDATA-IND\n\r", ticks()); break;
    default: LAYER3_Print("[%08d]L3:L3ServL2msg : UNDEF %x\n\r", ticks(), mailbox->type); break;
    }
}

// ---- data-link events per block ----

extern "C" void LAYER3_L2LinkEstInd(uint8_t block, L3CB *) {
    const uint8_t s = state(block);
    if (s != L3_U2 && s != L3_U25) return;
    // a re-established link loses the digits sent or received so far
    if (s == L3_U25) stop(block, T302);
    send_cause(block, Q931_DISCONNECT, 41);
    LAYER3_StartTimer(block, T305, 0);
    // Sent before the state changes, because the primitive carries the block's current state.
    LAYER3_SendCcPrimitive(block, CC_DL_EST_ERR);
    set_state(block, L3_U11);
}

extern "C" void LAYER3_L2LinkEstConf(uint8_t block, L3CB *) {
    if (state(block) == L3_U10) stop(block, T309);
}

extern "C" void LAYER3_L2LinkRelInd(uint8_t block, L3CB *) {
    switch (state(block)) {
    case L3_U0: break;
    case L3_U2:
        // The indication goes first: clearing sets U0, and call control would no longer see the
        // call's state.
        LAYER3_SendCcPrimitive(block, CC_SETUP_CONF_ERR);
        L3_ClearStateNCr(block);
        break;
    case L3_U10:
        if (!running(block, T309)) LAYER3_StartTimer(block, T309, 0);
        break;
    default:  // the call is lost; freeing the block stops its timers (T302 in U25)
        LAYER3_SendCcPrimitive(block, CC_RELEASE_IND_ERR);
        L3_ClearStateNCr(block);
        break;
    }
}

// ---- queries ----

extern "C" int L3_GetState(int block) { return state(block); }

// Hands out the live block, scratch block included, without taking the mutex.
extern "C" L3CB *L3_GetControlBoxWithId(int block) {
    return block >= 0 && block < L3_BLOCKS ? &l3cb[block] : nullptr;
}

extern "C" int CheckIdleStateToServiceFaxTone(int port) {
    return port >= 0 && port < L3_LAST_BLOCK && state(port + 1) == L3_U0 ? 1 : 0;
}

extern "C" void LAYER3_GetState(int first, int last, char *text) {
    if (!text) return;
    if (first < 0) first = 0;
    if (last > L3_LAST_BLOCK) last = L3_LAST_BLOCK;
    for (int b = first; b <= last; ++b) {
        char line[32];
        snprintf(line, sizeof line, "Line %02d : U%d<BR>", b, state(b));
        strcat(text, line);
    }
}

extern "C" void mnt_DisplayLayer3State(void) {
    mt_printf("Layer 3 state Display\r\n");
    for (int n = 1; n <= 15; ++n)
        mt_printf("Line %02d : U%02d\t\tLine %02d : U%02d\r\n", n, state(n), n + 15, state(n + 15));
}

// While the mark stands on an idle block, an incoming SETUP for that channel is refused with cause
// 17. It lasts until idle() next runs on the block.
extern "C" void GTRB_SetEnblockPreSeize(int port) {
    if (port < 0 || port >= L3_LAST_BLOCK) return;
    std::lock_guard<std::mutex> lk(g_layer3_mutex);
    l3cb[port + 1].preseize = 1;
}

// Answers for the data link as a whole, not for a single channel.
extern "C" int GTRB_BchannelIsAvailable(void) {
    return G_line_est_state.load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

extern "C" int GTRB_SetLineAttributes(int port, int, const uint8_t *) { return port; }
