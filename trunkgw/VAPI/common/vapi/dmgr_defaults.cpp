// The library defaults: the configuration, the parameter blocks a new VoIP
// or T.38 connection starts from, the per-device-type codec and memory
// tables, the conference defaults and the two country rows.
//
// Country rows (initial data; the gateway core rewrites tones 0..n-1 and
// the DTMF levels and on-times of row 0): the DTMF keys at ids 65-80 with
// the ITU-T Q.23 pairs, every other id one of the ITU-T E.180 tones below,
// in turn.  Row 0 uses E.180's recommended 425 Hz, row 1 400 Hz.
#include <string.h>

#include "VAPI/common/vapi/dmgr.h"

SVAPIConfig stVAPIConfig_g = {};
SVoipParams stVoipDefaultParams_g = {};
SFoipParams stFoipDefaultParams_g = {};
SVapiDeviceConfig astDeviceConfig_g[DMGR_NUM_DEV_TYPES] = {};

SConfParams stConfParams_g = {
    1,
    {0, {60, -440, -320, 1000, 2, 0, 2, 100, 2, 200}},
    {0, 0, 2, 2, {176, 176, 80, -80, 80, -80}},
};

namespace {

// ---- tones ----

constexpr uint16_t kDtmfLowLevel = 220, kDtmfHighLevel = 200;
constexpr uint16_t kToneLevel = 232;
constexpr uint8_t kForever = 255;

struct Step {
    uint16_t freq;   // 0: the row's base frequency
    uint16_t on, off;
};

struct E180Tone {
    uint8_t repetition;
    uint8_t steps;
    Step step[4];
};

// ITU-T E.180 tones (cadences in ms)
constexpr E180Tone kE180[] = {
    {kForever, 1, {{0, 1000, 0}}},                                    // dial tone, continuous
    {kForever, 1, {{0, 400, 40}}},                                    // special dial tone
    {kForever, 1, {{0, 1000, 4000}}},                                 // ringing tone
    {kForever, 1, {{0, 500, 500}}},                                   // busy tone
    {kForever, 1, {{0, 250, 250}}},                                   // congestion tone
    {kForever, 3, {{950, 330, 30}, {1400, 330, 30}, {1800, 330, 1000}}},  // special information tone
    {kForever, 2, {{0, 400, 100}, {0, 400, 9100}}},                   // call waiting tone
    {kForever, 1, {{1400, 400, 15000}}},                              // record tone
    {0, 1, {{0, 1000, 0}}},                                           // positive indication tone
    {0, 3, {{0, 125, 125}, {0, 125, 125}, {0, 125, 125}}},            // negative indication tone
};
constexpr int kNumE180 = sizeof kE180 / sizeof kE180[0];

// Q.23: key code 1-9 the digits, 10 '0', 11 '*', 12 '#', 13-16 'A'-'D'
constexpr uint16_t kLow[4] = {697, 770, 852, 941};
constexpr uint16_t kHigh[4] = {1209, 1336, 1477, 1633};

constexpr void dtmf_pair(int key, uint16_t &low, uint16_t &high) {
    if (key <= 9) {
        low = kLow[(key - 1) / 3];
        high = kHigh[(key - 1) % 3];
    } else if (key <= 12) {
        low = kLow[3];
        high = kHigh[key == 10 ? 1 : key == 11 ? 0 : 2];
    } else {
        low = kLow[key - 13];
        high = kHigh[3];
    }
}

constexpr SToneGenParams dtmf_tone(int key) {
    SToneGenParams t{};
    t.ucNumSteps = 1;
    SToneStep &s = t.astStep[0];
    dtmf_pair(key, s.usFreq1, s.usFreq2);
    s.usLevel1 = kDtmfLowLevel;
    s.usLevel2 = kDtmfHighLevel;
    s.usOnTime = 100;
    s.usOffTime = 100;
    return t;
}

constexpr SToneGenParams e180_tone(const E180Tone &e, uint16_t base) {
    SToneGenParams t{};
    t.ucRepetition = e.repetition;
    t.ucNumSteps = e.steps;
    for (int i = 0; i < e.steps; ++i) {
        SToneStep &s = t.astStep[i];
        s.usFreq1 = e.step[i].freq ? e.step[i].freq : base;
        s.usLevel1 = kToneLevel;
        s.usOnTime = e.step[i].on;
        s.usOffTime = e.step[i].off;
    }
    return t;
}

// ---- caller ID ----

constexpr SCallerIdGen caller_id_generation() {
    SCallerIdGen g{};
    g.ucKind = 1;
    g.stB1.ucV2 = 1;
    g.stB1.usV4 = 300;
    g.stB1.ucV5 = 1;
    g.stB1.usV6 = 180;
    g.stB2.ucV3 = 1;
    g.stB3.usV1 = 2130;   // the dual-tone alerting signal's pair
    g.stB3.usV2 = 2750;
    g.stB3.usV4 = 100;
    g.stB4.ucV3 = 20;
    g.stB4.usV4 = 1200;
    g.stB4.usV7 = 300;
    return g;
}

constexpr SCallerIdDet caller_id_detection() {
    SCallerIdDet d{};
    d.ucV1_1 = 1;
    d.usV2_2 = 1200;
    d.usV2_3 = 2200;
    d.usV3_1 = 2130;
    d.usV3_2 = 2750;
    d.usV4_1 = 100;
    d.usV5_4 = 300;
    return d;
}

constexpr SCountryInfo country_row(uint16_t base) {
    SCountryInfo r{};
    int e180 = 0;
    for (int id = 0; id < DMGR_NUM_TONES; ++id) {
        const int key = id - DMGR_DTMF_TONE_BASE;
        if (key >= 1 && key <= 16)
            r.astTones[id] = dtmf_tone(key);
        else
            r.astTones[id] = e180_tone(kE180[e180++ % kNumE180], base);
    }
    r.stCidGen = caller_id_generation();
    r.stCidDet = caller_id_detection();
    return r;
}

// ---- device types ----

struct Codec {
    bool supported;
    uint16_t coding;
    uint8_t n;             // packet-interval ranges
    SPktRange range[2];
};

constexpr SPktRange R(uint8_t min, uint8_t max) { return SPktRange{max, min, {0, 0}}; }

// type 0, the type of this board's DSP
constexpr Codec kType0[DMGR_NUM_CODECS] = {
    {true, 4, 1, {R(20, 30)}},  {true, 0, 0, {}},           {true, 9, 1, {R(20, 30)}},
    {false, 19, 0, {}},         {true, 6, 2, {R(30, 30), R(60, 60)}},
    {true, 1, 0, {}},           {true, 2, 0, {}},           {true, 12, 1, {R(20, 30)}},
    {true, 5, 1, {R(20, 30)}},  {true, 3, 0, {}},           {true, 13, 1, {R(20, 30)}},
    {true, 14, 1, {R(20, 30)}}, {true, 15, 1, {R(20, 30)}}, {true, 16, 1, {R(20, 30)}},
    {true, 17, 1, {R(20, 30)}}, {true, 7, 1, {R(5, 30)}},   {false, 20, 0, {}},
    {true, 21, 0, {}},          {true, 8, 1, {R(10, 80)}},  {false, 22, 0, {}},
    {false, 23, 0, {}},         {false, 24, 0, {}},         {true, 25, 0, {}},
    {true, 26, 0, {}},          {false, 27, 0, {}},         {true, 28, 0, {}},
    {true, 30, 0, {}},          {false, 0, 0, {}},          {false, 0, 0, {}},
    {false, 0, 0, {}},          {false, 0, 0, {}},          {false, 0, 0, {}},
};

void set_codec(SCodecEntry &e, bool supported, uint16_t coding) {
    e.bSupported = supported ? 1 : 0;
    e.usCoding = coding;
}

void set_range(SCodecEntry &e, uint8_t min, uint8_t max) {
    memset(e.astRange, 0, sizeof e.astRange);
    e.ucNumRanges = 1;
    e.astRange[0] = R(min, max);
}

void set_mem(SMemAreas &m, uint32_t count, const uint32_t *start, const uint32_t *size) {
    m.uiCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        m.auiStart[i] = start[i];
        m.auiSize[i] = size[i];
    }
}

}  // namespace

constinit SCountryInfo astCountryInfoList_g[DMGR_NUM_COUNTRIES] = {country_row(425), country_row(400)};

extern "C" void DMGR_SetVoIPDefaults(SVoipParams *p) {
    if (!p) return;
    p->stVopena = SVopena{1, 2, 0, 0, 0, 0, 0x12345678, {0, 0}};
    p->stJbOpt = SJbOpt{{20, 200, 20, 10000, 0, 500}};
    p->stDtmfOpt = SDtmfOpt{{1, 1, 0, 0, 0, 0}, {0, 0}};
    p->stGain = SGainOpt{0, 0};
    p->stEchoCan = SEchoCan{1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 7, 0};
    p->stVceOpt = SVceOpt{20, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 4, {0, 0}};
    static constexpr struct {
        uint8_t codec, pt;
    } kPt[] = {{0, 0}, {1, 19}, {2, 2},   {4, 4},   {5, 96},  {6, 97}, {8, 8},
               {9, 98}, {15, 15}, {18, 18}, {22, 13}, {25, 100}, {27, 3}};
    for (uint32_t &pt : p->auiPayloadType) pt = 255;
    for (const auto &e : kPt) p->auiPayloadType[e.codec] = e.pt;
    p->uiCurrentCodec = 0;
    p->stToneCtrl = SToneCtrlOpt{{0, 0, 0, 0, 0, 0, 0, 1}};
    p->stToneRelay = SToneRelayOpt{{1, 0, 1}};
    p->stIpHdr = SIpHdrTemplate{1, 0, 4, 5, 0, 0, 0, 0, 0x0040, 17, 128, 0, {0, 0}};
    p->stFaxOpt = SFaxOpt{0, 1, {0, 3, 0, 0, 0, 0, 0, 0}};
    p->uiFaxLevel = 10;
    p->stFaxSwitch = SFaxSwitch{0, eLOCAL_CNG | eREM_CNG};
}

extern "C" void DMGR_SetFoIPDefaults(SFoipParams *p) {
    if (!p) return;
    p->stVopena = SVopena{};
    p->stVceOpt = SVceOpt{20, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 4, {0, 0}};
    p->stFaxOpt = SFaxOpt{0, 1, {0, 3, 0, 0, 0, 0, 0, 0}};
    p->stIpHdr = SIpHdrTemplate{1, 0, 4, 5, 0, 0, 0, 0, 0x0040, 17, 128, 0, {0, 0}};
    p->uiFaxLevel = 10;
}

extern "C" void DMGR_SetVAPIDeviceConfig(SVapiDeviceConfig *cfg) {
    if (!cfg) return;
    memset(cfg, 0, DMGR_NUM_DEV_TYPES * sizeof *cfg);
    for (int c = 0; c < DMGR_NUM_CODECS; ++c) {
        SCodecEntry &e = cfg[0].astCodec[c];
        set_codec(e, kType0[c].supported, kType0[c].coding);
        e.ucNumRanges = kType0[c].n;
        e.astRange[0] = kType0[c].range[0];
        e.astRange[1] = kType0[c].range[1];
    }
    static constexpr uint32_t kStart0[] = {0, 0x09000000, 0x08000000};
    static constexpr uint32_t kSize0[] = {0x01000000, 0x2000, 0x100000};
    set_mem(cfg[0].stMem, 3, kStart0, kSize0);

    // types 1 and 2 differ from type 0 as follows
    for (int t = 1; t <= 2; ++t) {
        cfg[t] = cfg[0];
        SCodecEntry *c = cfg[t].astCodec;
        for (int k : {0, 2, 7, 8, 10, 11, 12, 13, 14}) set_range(c[k], 5, 30);
        for (int k : {3, 16, 19, 20, 21}) {
            c[k].bSupported = 1;
            set_range(c[k], 20, 30);
        }
        set_range(c[18], 10, 30);
    }
    SCodecEntry *c1 = cfg[1].astCodec;
    for (int k : {22, 23, 26}) set_codec(c1[k], false, 0);
    set_codec(c1[24], true, 26);
    set_range(c1[24], 10, 30);
    set_codec(c1[25], true, 27);
    static constexpr uint16_t kCoding27to31[] = {11, 25, 28, 29, 30};
    for (int k = 27; k <= 31; ++k) set_codec(c1[k], true, kCoding27to31[k - 27]);
    static constexpr uint32_t kStart1[] = {0, 0x09000000, 0x08000000, 0x00A00000};
    static constexpr uint32_t kSize1[] = {0x01000000, 0x22000, 0x180000, 0x20000};
    set_mem(cfg[1].stMem, 4, kStart1, kSize1);

    SCodecEntry *c2 = cfg[2].astCodec;
    c2[24].bSupported = 1;
    set_range(c2[24], 10, 30);
    set_codec(c2[27], false, 11);
}
