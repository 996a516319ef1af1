// The device manager: devices, channels and conferences, and the library
// defaults, each against values typed here from the tables they come from
// (the VoIP/T.38 defaults and codec tables as the library's configuration
// gives them, ITU-T Q.23 for DTMF, ITU-T E.180 for the other tones).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_msg.h"

namespace {

// Gives each test a freshly initialised manager without hooks, and owns the channel tables of the
// device records the tests build. The manager's state is global, so without the close and init
// around each test, devices from one would show up in the next.
class Dmgr : public ::testing::Test {
protected:
    void SetUp() override {
        UT_SetAllocFailHook(nullptr);
        pfnUsrQueryVapiDefaults_g = nullptr;
        pfnUsrQueryVapiDefaultsClose_g = nullptr;
        // The previous test has normally closed the manager already, so closing must tolerate one
        // that is not open. The hooks are cleared first so that a leftover one cannot run here.
        DMGR_Close();
        ASSERT_EQ(SUCCESS, DMGR_Init());
    }
    void TearDown() override {
        // Tables are freed from this list and not through the manager, so a table is released even
        // when its device was refused or removed.
        for (SVapiDev &d : devs_) free(d.papstChannels);
        DMGR_Close();
        UT_SetAllocFailHook(nullptr);
        pfnUsrQueryVapiDefaultsClose_g = nullptr;
    }
    // a device record as the API builds it, with a channel table
    SVapiDev make_dev(uint32_t id, uint16_t channels = 400) {
        SVapiDev d{};
        d.uiDevId = id;
        d.usMaxChnls = channels;
        // calloc gives null entries, and a null entry is a free channel. Valid channel numbers run
        // from 0 to channels - 1.
        d.papstChannels = static_cast<SVapiChnl **>(calloc(channels, sizeof(SVapiChnl *)));
        // The supervisor channel is embedded in the device record and has no entry in the table.
        d.stSupvChnl.usDSPChannelId = VCORE_SUPVSR_CHANNEL;
        devs_.push_back(d);
        return d;
    }
    // Shallow copies of the records handed out; they share the table pointer and serve to free it.
    std::vector<SVapiDev> devs_;
};

// Slots fill from 0 upwards: id 7 takes slot 0 and ids 100 to 118 take slots 1 to 19, which uses
// up all 20.
TEST_F(Dmgr, DevicesBySlot) {
    SVapiDev a = make_dev(7);
    ASSERT_EQ(SUCCESS, DMGR_AddDevice(&a));
    EXPECT_EQ(VAPI_ERR_DEVICE_EXISTS, DMGR_AddDevice(&a));
    SVapiDev *copy = DMGR_GetDevice(7);
    ASSERT_NE(nullptr, copy);
    // The manager keeps its own copy, so the caller's record may go out of scope. Pointers from
    // inside the record to itself must then be set again for the copy.
    EXPECT_NE(&a, copy);
    EXPECT_EQ(0u, copy->uiSlot);
    EXPECT_EQ(copy, copy->stSupvChnl.pstDev);  // the copy's own supervisor channel
    EXPECT_EQ(&copy->stSupvChnl, DMGR_GetChannel(7, VCORE_SUPVSR_CHANNEL));

    for (uint32_t id = 100; id < 119; ++id) {
        SVapiDev d = make_dev(id, 1);
        ASSERT_EQ(SUCCESS, DMGR_AddDevice(&d)) << id;
    }
    SVapiDev last = make_dev(200, 1);
    EXPECT_EQ(VAPI_ERR_NOMEM, DMGR_AddDevice(&last));  // the 21st

    // A walk starts at -1, and the call leaves the slot it found in the cursor. The caller has to
    // step past it, or the next call would return the same device again and the loop would not
    // end.
    int32_t cursor = -1;
    std::vector<uint32_t> seen;
    while (SVapiDev *d = DMGR_GetNextDevice(&cursor)) {
        seen.push_back(d->uiDevId);
        ++cursor;
    }
    ASSERT_EQ(20u, seen.size());
    EXPECT_EQ(7u, seen[0]);
    EXPECT_EQ(118u, seen[19]);

    DMGR_RemoveDevice(7);
    EXPECT_EQ(nullptr, DMGR_GetDevice(7));
    cursor = -1;
    // Slot 0 is free now, so the walk finds its first device in slot 1.
    ASSERT_NE(nullptr, DMGR_GetNextDevice(&cursor));
    EXPECT_EQ(1, cursor);
    // the walk stops at the first free slot: an id further on is not seen
    SVapiDev dup = make_dev(105, 1);
    // Id 100 went to slot 1, so 105 already sits in slot 6, while the removal of 7 freed slot 0.
    // The search ends at slot 0 and takes it.
    EXPECT_EQ(SUCCESS, DMGR_AddDevice(&dup));
    EXPECT_EQ(0u, pastDevices_g[0].uiSlot);
    EXPECT_EQ(105u, pastDevices_g[0].uiDevId);
}

// A channel is reachable in two ways, by number in its device's table and by connection id across
// the manager. An add that is refused for one of them must leave the other unchanged too.
TEST_F(Dmgr, ChannelsOfADevice) {
    SVapiDev d = make_dev(3);
    ASSERT_EQ(SUCCESS, DMGR_AddDevice(&d));
    SVapiDev *dev = DMGR_GetDevice(3);
    // The supervisor number is tried as well because it is answered from the device record and not
    // from the table, and must still give null for an unknown device.
    for (uint16_t ch : {0u, 5u, VCORE_SUPVSR_CHANNEL})
        EXPECT_EQ(nullptr, DMGR_GetChannel(4, ch)) << ch;  // no such device
    // The table has 400 entries, so 399 is the last valid number.
    EXPECT_EQ(nullptr, DMGR_GetChannel(3, 400));

    SVapiChnl *c = DMGR_AddChnl(dev, 5, 1000);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1000u, c->uiConnId);
    EXPECT_EQ(c, DMGR_GetChannel(3, 5));
    EXPECT_EQ(c, DMGR_GetConnection(1000));
    EXPECT_EQ(nullptr, DMGR_AddChnl(dev, 5, 1001));    // entry taken
    EXPECT_EQ(nullptr, DMGR_GetConnection(1001));
    EXPECT_EQ(nullptr, DMGR_AddChnl(dev, 6, 1000));    // connection id taken
    EXPECT_EQ(nullptr, DMGR_GetChannel(3, 6));         // the entry stays free
    EXPECT_EQ(nullptr, DMGR_AddChnl(dev, 400, 1002));  // beyond the table

    // move: equal ids, bad ids, a missing source, a taken target, a move
    EXPECT_EQ(0, DMGR_MoveChnl(dev, 5, 5));
    EXPECT_EQ(c, DMGR_GetChannel(3, 5));
    EXPECT_EQ(-1, DMGR_MoveChnl(dev, 5, 400));
    EXPECT_EQ(-1, DMGR_MoveChnl(dev, 9, 10));
    ASSERT_NE(nullptr, DMGR_AddChnl(dev, 8, 1003));
    // The refused move leaves c in entry 5, which the next move relies on.
    EXPECT_EQ(-1, DMGR_MoveChnl(dev, 5, 8));
    EXPECT_EQ(0, DMGR_MoveChnl(dev, 5, 9));
    EXPECT_EQ(nullptr, DMGR_GetChannel(3, 5));
    // The record itself stays where it is in memory and just its table entry changes, so pointers
    // to it remain good after a move.
    EXPECT_EQ(c, DMGR_GetChannel(3, 9));
    EXPECT_EQ(c, DMGR_GetConnection(1000));  // the record's own id is the caller's

    DMGR_RemoveChnl(dev, 9);
    EXPECT_EQ(nullptr, DMGR_GetChannel(3, 9));
    // Removal has to drop the connection id along with the table entry; otherwise the id would
    // still lead to a released record.
    EXPECT_EQ(nullptr, DMGR_GetConnection(1000));
    DMGR_RemoveChnl(dev, 9);    // free entry
    DMGR_RemoveChnl(dev, 400);  // out of range
    DMGR_RemoveChnl(nullptr, 1);
    DMGR_RemoveChnl(dev, 8);
}

// Conferences follow the channel pattern: a number from 0 to 63 within the device and an id for
// the whole manager, with both left untouched when an add is refused.
TEST_F(Dmgr, Conferences) {
    SVapiDev d = make_dev(3);
    ASSERT_EQ(SUCCESS, DMGR_AddDevice(&d));
    SVapiDev *dev = DMGR_GetDevice(3);
    EXPECT_EQ(nullptr, DMGR_AddConf(dev, 64, 1));
    SVapiConf *c = DMGR_AddConf(dev, 63, 1);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1u, c->uiConfId);
    EXPECT_EQ(c, DMGR_GetConfByNo(3, 63));
    EXPECT_EQ(c, DMGR_GetConfById(1));
    EXPECT_EQ(nullptr, DMGR_GetConfByNo(3, 64));
    EXPECT_EQ(nullptr, DMGR_GetConfByNo(4, 63));
    EXPECT_EQ(nullptr, DMGR_AddConf(dev, 63, 2));  // number taken: the record stays
    EXPECT_EQ(c, DMGR_GetConfByNo(3, 63));
    EXPECT_EQ(nullptr, DMGR_GetConfById(2));
    EXPECT_EQ(nullptr, DMGR_AddConf(dev, 10, 1));  // id taken: the entry stays free
    EXPECT_EQ(nullptr, DMGR_GetConfByNo(3, 10));
    DMGR_RemoveConf(dev, 63);
    EXPECT_EQ(nullptr, DMGR_GetConfById(1));
    EXPECT_EQ(nullptr, DMGR_GetConfByNo(3, 63));
    // Removing a number that is already free does nothing.
    DMGR_RemoveConf(dev, 63);
}

// Addresses are compared, not contents: the getters hand out the global tables themselves, so a
// change made through a returned pointer would reach all users. Valid country indexes are 0 and 1,
// valid device types 0 to 2.
TEST_F(Dmgr, LookupsOfTheDefaults) {
    EXPECT_EQ(&astCountryInfoList_g[1], DMGR_GetCountryDefaults(1));
    EXPECT_EQ(nullptr, DMGR_GetCountryDefaults(2));
    EXPECT_EQ(&astDeviceConfig_g[2], DMGR_GetVAPIDeviceConfig(2));
    EXPECT_EQ(nullptr, DMGR_GetVAPIDeviceConfig(3));
    EXPECT_EQ(&stVoipDefaultParams_g, DMGR_GetChnlDefaults(eVOIP));
    EXPECT_EQ(&stFoipDefaultParams_g, DMGR_GetChnlDefaults(eFOIP));
    EXPECT_EQ(nullptr, DMGR_GetChnlDefaults(0));
    EXPECT_EQ(&stConfParams_g, DMGR_GetConfDefaults());
    EXPECT_EQ(30u, stVAPIConfig_g.uiRespTimeout);
    EXPECT_EQ(20u, stVAPIConfig_g.uiMaxDevices);
    EXPECT_EQ(2u, stVAPIConfig_g.uiNumCountries);
}

// ---- the parameter blocks, sub-block by sub-block ----

template <typename T>
std::vector<uint8_t> bytes_of(const T &v) {
    // The bytes include any padding, so the expected lists have to match the full size of the
    // block and not just the sum of its fields.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
    return std::vector<uint8_t>(p, p + sizeof v);
}

// Lowest byte first, so 0x12345678 becomes 78 56 34 12. This matches the memory image on a
// little-endian host.
std::vector<uint8_t> u32s(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return out;
}
// Same order for 16-bit values: 500 is 0x01F4 and becomes F4 01.
std::vector<uint8_t> u16s(std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> out;
    for (uint16_t x : v) {
        out.push_back(static_cast<uint8_t>(x));
        out.push_back(static_cast<uint8_t>(x >> 8));
    }
    return out;
}
// Joins the parts in the order given, so a block that mixes field widths can be written with each
// part in its own width.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Shared with the FoIP test, which changes two bytes in a copy; an edit here shifts the
// expectation of both tests.
const std::vector<uint8_t> kVceOptVoip = {20, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
// The parts add up to 6 + 6 + 2 + 6 = 20 bytes, and 0x0040 is stored as 40 00.
const std::vector<uint8_t> kIpHdr = cat({{1, 0, 4, 5, 0, 0}, u16s({0, 0, 0x0040}), {17, 128}, u16s({0, 0, 0})});
const std::vector<uint8_t> kFaxOpt = cat({u32s({0, 1}), {0, 3, 0, 0, 0, 0, 0, 0}});

// Comparing block by block with a name makes a failure point at the block concerned, which one
// comparison of the whole structure could not do.
TEST_F(Dmgr, VoipDefaultsBySubBlock) {
    const SVoipParams &p = stVoipDefaultParams_g;
    struct Row {
        const char *name;
        std::vector<uint8_t> got, want;
    } rows[] = {
        {"VOPENA", bytes_of(p.stVopena), u32s({1, 2, 0, 0, 0, 0, 0x12345678, 0, 0})},
        {"JBOPT", bytes_of(p.stJbOpt), u16s({20, 200, 20, 10000, 0, 500})},
        {"DTMF_OPT", bytes_of(p.stDtmfOpt), {1, 1, 0, 0, 0, 0, 0, 0}},
        {"gain", bytes_of(p.stGain), u32s({0, 0})},
        {"ECHOCAN", bytes_of(p.stEchoCan), {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 7, 0}},
        {"VCEOPT", bytes_of(p.stVceOpt), kVceOptVoip},
        {"current codec", bytes_of(p.uiCurrentCodec), u32s({0})},
        {"TONECTRL_OPT", bytes_of(p.stToneCtrl), cat({std::vector<uint8_t>(28, 0), u32s({1})})},
        {"TONERELAY_OPT", bytes_of(p.stToneRelay), u32s({1, 0, 1})},
        {"IP header", bytes_of(p.stIpHdr), kIpHdr},
        {"fax options", bytes_of(p.stFaxOpt), kFaxOpt},
        {"fax level", bytes_of(p.uiFaxLevel), u32s({10})},
    };
    for (const Row &r : rows) EXPECT_EQ(r.want, r.got) << r.name;
    EXPECT_EQ(0u, p.stFaxSwitch.uiEnable);
    EXPECT_EQ(eLOCAL_CNG | eREM_CNG, p.stFaxSwitch.usTriggers);
    // payload types by codec index, 255 = none
    const std::vector<std::pair<int, uint32_t>> set = {{0, 0},  {1, 19},  {2, 2},   {4, 4},   {5, 96},
                                                       {6, 97}, {8, 8},   {9, 98},  {15, 15}, {18, 18},
                                                       {22, 13}, {25, 100}, {27, 3}};
    // Walks all codecs and not just the listed ones, so a payload type that appears where none is
    // expected fails too: codec 5 must give 96, while codec 3 is not listed and must give 255.
    for (int c = 0; c < DMGR_NUM_CODECS; ++c) {
        uint32_t want = 255;
        for (const auto &e : set)
            if (e.first == c) want = e.second;
        EXPECT_EQ(want, p.auiPayloadType[c]) << "codec " << c;
    }
}

// FoIP shares the fax options, IP header and fax level with VoIP. It differs in a VOPENA block of
// zeros and in two cleared bytes of the voice options.
TEST_F(Dmgr, FoipDefaultsBySubBlock) {
    const SFoipParams &p = stFoipDefaultParams_g;
    std::vector<uint8_t> vce = kVceOptVoip;
    vce[6] = 0;  // option word 1 bit 1
    vce[9] = 0;  // option word 2 bit 14
    EXPECT_EQ(u32s({0, 0, 0, 0, 0, 0, 0, 0, 0}), bytes_of(p.stVopena));
    EXPECT_EQ(vce, bytes_of(p.stVceOpt));
    EXPECT_EQ(kFaxOpt, bytes_of(p.stFaxOpt));
    EXPECT_EQ(kIpHdr, bytes_of(p.stIpHdr));
    EXPECT_EQ(10u, p.uiFaxLevel);
    SFoipParams fresh;
    // The non-zero fill exposes a field the setter forgets to write; on zeroed memory a missing
    // write of 0 would go unnoticed.
    memset(&fresh, 0xA5, sizeof fresh);
    DMGR_SetFoIPDefaults(&fresh);
    EXPECT_EQ(0, memcmp(&fresh.stVceOpt, &p.stVceOpt, sizeof p.stVceOpt));
    // Null is accepted and ignored by both setters; a write through it would crash the test here.
    DMGR_SetFoIPDefaults(nullptr);
    DMGR_SetVoIPDefaults(nullptr);
}

// ---- codec and memory tables by device type ----

struct CodecRow {
    // An unsupported entry still has its coding compared: codec 3 on type 0 is off but must hold
    // 19.
    bool sup;
    uint16_t coding;
    const char *ranges;  // "min-max[,min-max]"
};

// Builds the same text as the expected rows, so ranges 30 to 30 and 60 to 60 give "30-30,60-60"
// and an entry without ranges gives an empty string. to_string widens the byte to int, so a number
// is printed and not a character.
std::string ranges_of(const SCodecEntry &e) {
    std::string s;
    for (int i = 0; i < e.ucNumRanges; ++i) {
        if (i) s += ",";
        s += std::to_string(e.astRange[i].ucMin) + "-" + std::to_string(e.astRange[i].ucMax);
    }
    return s;
}

// The outer index is the codec and the inner one the device type. Each codec needs its own row:
// one left out would be zero-filled and its range text would be a null pointer.
TEST_F(Dmgr, CodecTablesByDeviceType) {
    // {type 0, type 1, type 2} per codec
    const CodecRow t[DMGR_NUM_CODECS][3] = {
        {{1, 4, "20-30"}, {1, 4, "5-30"}, {1, 4, "5-30"}},
        {{1, 0, ""}, {1, 0, ""}, {1, 0, ""}},
        {{1, 9, "20-30"}, {1, 9, "5-30"}, {1, 9, "5-30"}},
        {{0, 19, ""}, {1, 19, "20-30"}, {1, 19, "20-30"}},
        {{1, 6, "30-30,60-60"}, {1, 6, "30-30,60-60"}, {1, 6, "30-30,60-60"}},
        {{1, 1, ""}, {1, 1, ""}, {1, 1, ""}},
        {{1, 2, ""}, {1, 2, ""}, {1, 2, ""}},
        {{1, 12, "20-30"}, {1, 12, "5-30"}, {1, 12, "5-30"}},
        {{1, 5, "20-30"}, {1, 5, "5-30"}, {1, 5, "5-30"}},
        {{1, 3, ""}, {1, 3, ""}, {1, 3, ""}},
        {{1, 13, "20-30"}, {1, 13, "5-30"}, {1, 13, "5-30"}},
        {{1, 14, "20-30"}, {1, 14, "5-30"}, {1, 14, "5-30"}},
        {{1, 15, "20-30"}, {1, 15, "5-30"}, {1, 15, "5-30"}},
        {{1, 16, "20-30"}, {1, 16, "5-30"}, {1, 16, "5-30"}},
        {{1, 17, "20-30"}, {1, 17, "5-30"}, {1, 17, "5-30"}},
        {{1, 7, "5-30"}, {1, 7, "5-30"}, {1, 7, "5-30"}},
        {{0, 20, ""}, {1, 20, "20-30"}, {1, 20, "20-30"}},
        {{1, 21, ""}, {1, 21, ""}, {1, 21, ""}},
        {{1, 8, "10-80"}, {1, 8, "10-30"}, {1, 8, "10-30"}},
        {{0, 22, ""}, {1, 22, "20-30"}, {1, 22, "20-30"}},
        {{0, 23, ""}, {1, 23, "20-30"}, {1, 23, "20-30"}},
        {{0, 24, ""}, {1, 24, "20-30"}, {1, 24, "20-30"}},
        {{1, 25, ""}, {0, 0, ""}, {1, 25, ""}},
        {{1, 26, ""}, {0, 0, ""}, {1, 26, ""}},
        {{0, 27, ""}, {1, 26, "10-30"}, {1, 27, "10-30"}},
        {{1, 28, ""}, {1, 27, ""}, {1, 28, ""}},
        {{1, 30, ""}, {0, 0, ""}, {1, 30, ""}},
        {{0, 0, ""}, {1, 11, ""}, {0, 11, ""}},
        {{0, 0, ""}, {1, 25, ""}, {0, 0, ""}},
        {{0, 0, ""}, {1, 28, ""}, {0, 0, ""}},
        {{0, 0, ""}, {1, 29, ""}, {0, 0, ""}},
        {{0, 0, ""}, {1, 30, ""}, {0, 0, ""}},
    };
    for (uint8_t type = 0; type < 3; ++type) {
        const SVapiDeviceConfig *cfg = DMGR_GetVAPIDeviceConfig(type);
        ASSERT_NE(nullptr, cfg);
        for (int c = 0; c < DMGR_NUM_CODECS; ++c) {
            const SCodecEntry &e = cfg->astCodec[c];
            const CodecRow &w = t[c][type];
            EXPECT_EQ(w.sup ? 1u : 0u, e.bSupported) << "type " << int(type) << " codec " << c;
            EXPECT_EQ(w.coding, e.usCoding) << "type " << int(type) << " codec " << c;
            EXPECT_EQ(w.ranges, ranges_of(e)) << "type " << int(type) << " codec " << c;
        }
    }
    // All four areas are compared whatever the count says. Types 0 and 2 use three, so their
    // fourth start and size must be 0.
    struct Mem {
        uint32_t count, start[4], size[4];
    } const mem[3] = {
        {3, {0, 0x09000000, 0x08000000, 0}, {0x01000000, 0x2000, 0x100000, 0}},
        {4, {0, 0x09000000, 0x08000000, 0x00A00000}, {0x01000000, 0x22000, 0x180000, 0x20000}},
        {3, {0, 0x09000000, 0x08000000, 0}, {0x01000000, 0x2000, 0x100000, 0}},
    };
    for (uint8_t type = 0; type < 3; ++type) {
        const SMemAreas &m = DMGR_GetVAPIDeviceConfig(type)->stMem;
        EXPECT_EQ(mem[type].count, m.uiCount);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(mem[type].start[i], m.auiStart[i]) << int(type) << " area " << i;
            EXPECT_EQ(mem[type].size[i], m.auiSize[i]) << int(type) << " area " << i;
        }
    }
}

// ---- country rows ----

uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

TEST_F(Dmgr, DtmfEntriesCarryTheQ23Pairs) {
    // ITU-T Q.23: key code -> {low group, high group}
    const struct {
        int key;
        char name;
        uint16_t low, high;
    } q23[] = {
        {1, '1', 697, 1209},  {2, '2', 697, 1336},  {3, '3', 697, 1477},  {4, '4', 770, 1209},
        {5, '5', 770, 1336},  {6, '6', 770, 1477},  {7, '7', 852, 1209},  {8, '8', 852, 1336},
        {9, '9', 852, 1477},  {10, '0', 941, 1336}, {11, '*', 941, 1209}, {12, '#', 941, 1477},
        {13, 'A', 697, 1633}, {14, 'B', 770, 1633}, {15, 'C', 852, 1633}, {16, 'D', 941, 1633},
    };
    for (int row = 0; row < DMGR_NUM_COUNTRIES; ++row) {
        // read as the gateway core does: a 12-byte head, then 64-byte entries
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&astCountryInfoList_g[row]);
        for (const auto &k : q23) {
            // Keys start at entry 64 + 1, so key 1 is entry 65 at byte 12 + 64 * 65 = 4172.
            // Reading by offset and not by member also fixes the layout of the structure, so a
            // field added or resized there fails here.
            const uint8_t *e = bytes + 12 + 64 * (64 + k.key);
            SCOPED_TRACE(testing::Message() << "row " << row << " key " << k.name);
            EXPECT_EQ(0, rd16(e));    // mode and flag
            EXPECT_EQ(0, e[2]);       // played once
            EXPECT_EQ(1, e[3]);       // one step
            EXPECT_EQ(k.low, rd16(e + 4));
            EXPECT_EQ(220, rd16(e + 6));
            EXPECT_EQ(k.high, rd16(e + 8));
            EXPECT_EQ(200, rd16(e + 10));
            EXPECT_EQ(100, rd16(e + 12));
            EXPECT_EQ(100, rd16(e + 14));
            // The one step in use fills bytes 4 to 15. Bytes 16 to 51 are the room for three more
            // steps of 12 bytes and must stay zero.
            for (int i = 16; i < 52; ++i) EXPECT_EQ(0, e[i]) << "byte " << i;
        }
    }
}

TEST_F(Dmgr, OtherTonesAreE180TonesWithinToneGenLimits) {
    for (int row = 0; row < DMGR_NUM_COUNTRIES; ++row) {
        const uint16_t base = row == 0 ? 425 : 400;  // E.180's recommended 425 Hz; 400 Hz
        bool saw_base = false, saw_sit = false;
        for (int id = 0; id < DMGR_NUM_TONES; ++id) {
            // These are the sixteen DTMF entries, 64 + 1 to 64 + 16, which have a test of their
            // own and use two frequencies.
            if (id >= 65 && id <= 80) continue;
            const SToneGenParams &t = astCountryInfoList_g[row].astTones[id];
            SCOPED_TRACE(testing::Message() << "row " << row << " tone " << id);
            EXPECT_EQ(0, t.ucDirection);
            // The OR is 0 just when all four values are 0.
            EXPECT_EQ(0, t.ucToneValue1 | t.usToneValue2 | t.ucToneValue3 | t.usToneValue4);
            EXPECT_LE(t.ucToneMode, 3);
            EXPECT_LE(t.ucToneFlag, 1);
            EXPECT_TRUE(t.ucRepetition == 255 || t.ucRepetition <= 5);
            EXPECT_GE(t.ucNumSteps, 1);
            EXPECT_LE(t.ucNumSteps, 4);
            for (int s = 0; s < t.ucNumSteps; ++s) {
                const SToneStep &st = t.astStep[s];
                // E.180: single-frequency tones of 400-450 Hz, the SIT's 950/1400/1800, the record tone's 1400
                EXPECT_TRUE(st.usFreq1 == base || st.usFreq1 == 950 || st.usFreq1 == 1400 || st.usFreq1 == 1800)
                    << st.usFreq1;
                EXPECT_EQ(0, st.usFreq2);
                EXPECT_EQ(0, st.usLevel2);
                EXPECT_LE(st.usLevel1, 692);
                EXPECT_GT(st.usOnTime, 0);
                saw_base |= st.usFreq1 == base;
                saw_sit |= st.usFreq1 == 1800;
            }
        }
        // Without these flags a table that lacks the base tone or the SIT would pass the checks
        // above. 1800 marks the SIT because 1400 also occurs in the record tone.
        EXPECT_TRUE(saw_base && saw_sit);
        // ringing tone: 1 s on, 4 s off, repeated
        const SToneGenParams &ring = astCountryInfoList_g[row].astTones[2];
        EXPECT_EQ(255, ring.ucRepetition);
        EXPECT_EQ(1000, ring.astStep[0].usOnTime);
        EXPECT_EQ(4000, ring.astStep[0].usOffTime);
    }
}

TEST_F(Dmgr, CallerIdRecordsOfACountryRow) {
    for (int row = 0; row < DMGR_NUM_COUNTRIES; ++row) {
        // Offsets below count from the start of this record, so they pin its layout as well as its
        // values. Most checks are upper limits; 2130 and 2750 must match exactly.
        const uint8_t *g = reinterpret_cast<const uint8_t *>(&astCountryInfoList_g[row].stCidGen);
        SCOPED_TRACE(testing::Message() << "row " << row);
        EXPECT_LE(g[0], 1);           // kind
        EXPECT_LE(g[1], 1);           // message type
        EXPECT_EQ(2130, rd16(g + 278));  // values 3.1, 3.2
        EXPECT_EQ(2750, rd16(g + 280));
        EXPECT_LE(g[261], 1);            // 1.2
        EXPECT_LE(g[262], 2);            // 1.3
        EXPECT_LE(g[290], 40);           // 4.3
        EXPECT_LE(rd16(g + 292), 4000);  // 4.4
        EXPECT_LE(rd16(g + 296), 630);   // 4.7
        EXPECT_EQ(0u, astCountryInfoList_g[row].stCidGen.stB5.uiAlertTone);
        EXPECT_EQ(nullptr, astCountryInfoList_g[row].stCidGen.stB5.pstAlertTone);
        EXPECT_EQ(0, astCountryInfoList_g[row].stCidDet.ucEnableMode);
    }
}

TEST_F(Dmgr, InitFailuresLeaveNothingBehind) {
    // SetUp has already initialised the manager, so it is closed to let the first failing round
    // start from empty globals.
    DMGR_Close();
    // allocations in order: two trees (record, lock), the lock, slot flags,
    // device array, sorted array (record, items, lock)
    const int want[] = {VAPI_ERR_DMGR_INIT_FAILED, VAPI_ERR_DMGR_INIT_FAILED, VAPI_ERR_DMGR_INIT_FAILED,
                        VAPI_ERR_DMGR_INIT_FAILED, VAPI_ERR_DMGR_INIT_FAILED, VAPI_ERR_NOMEM,
                        VAPI_ERR_NOMEM,            VAPI_ERR_DMGR_INIT_FAILED, VAPI_ERR_DMGR_INIT_FAILED,
                        VAPI_ERR_DMGR_INIT_FAILED, SUCCESS};
    // Static because the hook is set as a plain function: a lambda converts to one only without
    // captures, and a static variable can be used without capturing it.
    static int countdown;
    // Round n lets n allocations pass and fails the next one. There are ten, so in round 10 the
    // countdown never reaches 0 and the init succeeds.
    for (int n = 0; n < static_cast<int>(sizeof want / sizeof want[0]); ++n) {
        countdown = n;
        // After the failing call the countdown is negative, so later allocations in the same round
        // succeed again.
        UT_SetAllocFailHook([](size_t, size_t) { return countdown-- == 0 ? 1 : 0; });
        EXPECT_EQ(want[n], DMGR_Init()) << "allocation " << n;
        UT_SetAllocFailHook(nullptr);
        if (want[n] != SUCCESS) {
            // No close happens between rounds, so a failed init must free what it built and reset
            // its globals itself, or the next round would start from stale pointers.
            EXPECT_EQ(nullptr, pastDevices_g);
            EXPECT_EQ(nullptr, pstConnTree_g);
            EXPECT_EQ(nullptr, pstSemDevArr_g);
        }
    }
}

TEST_F(Dmgr, CloseHookErrorIsLogged) {
    // A non-zero return stands for an error; the close must report it and carry on.
    pfnUsrQueryVapiDefaultsClose_g = [] { return 1; };
    testing::internal::CaptureStdout();
    DMGR_Close();
    // The leading space and the newline belong to the expected text. Fetching the output also ends
    // the capture.
    EXPECT_EQ(" PFNUSRQueryVAPIDefaultsClose returned error\n", testing::internal::GetCapturedStdout());
}

}  // namespace
