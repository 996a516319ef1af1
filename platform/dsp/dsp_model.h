#ifndef PLATFORM_DSP_DSP_MODEL_H
#define PLATFORM_DSP_DSP_MODEL_H
// Model of the voice DSP behind socket family 27, read from the DSP's
// Ethernet encapsulation as the board's firmware must speak it: frames of
// up to 11 commands in the socket form (Index, Length, class, type,
// function code, parameter count, words), a 24-byte address (family 27,
// EtherType bytes 0x88 0x9B, interface index, destination MAC, source MAC,
// kind, channel), devices registered with option 1 at level 269 (MAC,
// interface index, no-ack flag).  It decodes frames with types of its own
// and never includes the library's headers: it is the oracle the library
// is tested against.
//
// Links: dspmodel_start installs the DSP socket factory (each socket(27)
// is a SOCK_SEQPACKET pair: the library gets one end, the model keeps the
// other; records as pal/dspe_link.h gives them) and the level-269 handler.
// dspmodel_stop stops answering and leaves the links open (a receive
// thread never spins on end of file); a link is closed once the library
// closed its end.
//
// Devices are configured by MAC (configure()); the default device is
// kDefaultMac, up, 400 channels.  A frame reaches a device registered on
// its link whose MAC is the frame's destination; the broadcast MAC only for
// the MAC assignment (class 4, function 27).
//
// Answer rules (one answer frame per frame; none when no command is
// answered):
//  - answers in command order, kind 1, from the device's MAC to the
//    frame's source MAC, on the frame's channel field;
//  - the first answer's Index is the first command's, the others 0;
//  - class unchanged; type 2 for type 0, 4 for type 1, unchanged for
//    classes 1 and 5 and for other types; class 0xC2 answers type 0x79;
//    no answer to type 5 (data indications);
//  - words: word 0 = 0, word 1 = the status (0); a type-2 answer carries
//    word 1 = the status of the configuration;
//  - 0x0010 (class 6; connection type in word 1, timeslot in word 2):
//    word 2 = a new channel id, the lowest free below the device's
//    channel count (DeviceConfig::skip_last_freed: the one freed last
//    only when no other is free); none free: status 1;
//  - 0x0011 (class 6): frees the id in word 1; an id not in use: status 1;
//  - conferences (class 6): 0x9310 word 2 = the lowest free conference
//    number 0-63 (none free: status 1); 0x9311 frees the number in word 1
//    (not in use: status 1); 0x9312 (kind, timeslot, conference number in
//    words 1-3) word 2 = the participant's new channel id, the lowest free
//    of the channel space 0x0010 uses (force_part_ids forces one);
//    0x9313 (participant id, conference number in words 1-2) frees the id,
//    word 2 = that id (or the one force_part_ids gives); an
//    unknown conference or participant: status 1;
//  - a device that is up logs boot commands (class 4) and answers none;
//    a device that is not up waits in its boot loader (boot_format.md):
//    it answers nothing until a MAC assignment naming it (words 0-2)
//    arrives, then every boot command in boot form (Length 0, class 4,
//    type 20, function 0, on channel 0: word 0 the boot function, word 1
//    the status, read data after), and other commands never; the program
//    start's answer is followed by the supervisor-ready report (class 3,
//    type 0xD4, channel 0xFFFF, Index 0, word 1 DeviceConfig::ready_word),
//    and the device is up;
//  - a caller-ID message's answer is followed by the generation's end
//    (DeviceConfig::cid_complete_word, _withheld, _delay_ms).
//  Answers carry a parameter count of (Length filled up to 4, minus 6) / 2,
//  the rule the model holds the library to.
//
// Speech, per channel (function codes 0x9400 SET_CHNL_MODE, 0x9402
// SYNCDAT, 0x9403 SYNCEOF, 0x9404 SET_FLOW_CONTROL, class 2):
//  - SET_FLOW_CONTROL (word 1 non-zero: on) and SET_CHNL_MODE (word 1:
//    mode, source coding; word 2: record-side source type in bits 0-3,
//    play-side in 4-7, target coding) are kept once answered with status 0
//    (channel_mode());
//  - mode 1 streams the channel's scripted frames (script_frames()) as
//    data indications (class 2, type 3): SYNCDAT pieces of Length 252 and
//    a last SYNCEOF; a frame's first piece has 4 zero bytes at 8-11 and
//    240 frame bytes from byte 12, later pieces 244 bytes from byte 8.
//    The pieces follow the mode's answer; with flow control on the next
//    one goes only after the library's acknowledgement (type 5, the
//    piece's function).  Mode 0 stops the stream; with pieces_after_stop(k)
//    k more pieces go just before mode 0's answer;
//  - mode 2 reassembles the played SYNCDAT/SYNCEOF commands (first piece
//    from byte 12, later ones from byte 8, up to Length) into frames
//    (played());
//  - conversion, mode 2 with both source types 0: every reassembled frame
//    comes back as mode 1 sends frames, same length, its bytes from 8 on
//    (after the frame header) XORed with 0xFF.
//
// Protocol violations (violations(), take_violations(); a frame with one
// is not answered, one on an unknown channel is logged and dropped):
// wrong family, EtherType bytes or kind; a destination that is no device
// of the link; 0 or more than 11 commands; a parameter count other than
// (Length filled up to 4, minus 6) / 2; a boot command whose Length is not
// 0 or that is not alone; a non-zero Index after the first command; a
// channel that is neither 0xFFFF nor an id the device gave out.  The test
// fixture (tests/support/dsp_fixture.h) fails a test that leaves any.
//
// Step mode (default): nothing happens until pump(), which takes every
// frame waiting on every link and answers it in the caller's thread.
// Automatic mode: a thread does the same as frames arrive.
//
// Injection (rules matched per frame, in the order they were added; a
// rule hits `times` frames, -1 every one):
//   Rule r; r.fcode = 0x8090; r.status = 5; model().inject(r);
//   r = {}; r.channel = 3; r.withhold = true; ...; model().release();
// Command-level actions (status, answer class/type/fcode, payload) change
// the answers of the matching commands; frame-level ones (withhold, drop,
// duplicate, index, stale index, answer channel, first k, split) the
// frame's answer.  Unsolicited indications: indicate().  Malformed
// frames: send_frame() with a Frame built by answer-like helpers and then
// spoiled (Length 5, a count beyond Length, 0 or 12 commands, kind 2 or
// 3, an unregistered source MAC).
#include <stdint.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
struct dspmodel_config {
    uint8_t automatic;     /* 1: a thread answers frames as they arrive; 0: step mode (pump) */
    uint32_t link_buffer;  /* socket buffer of each end of a link, bytes; 0: 4 MiB (the
                              host's limits cap it) */
};
/* Resets the model (devices, links, logs, rules) and installs the factory
 * and the option handler.  cfg NULL: step mode.  0, or -errno. */
int dspmodel_start(const struct dspmodel_config *cfg);
/* Stops answering: uninstalls the factory and the handler, ends the
 * thread; links stay open. */
void dspmodel_stop(void);
}

namespace dsp {

using Mac = std::array<uint8_t, 6>;
constexpr Mac kDefaultMac{0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint16_t kSupervisor = 0xFFFF;

// The encapsulation's numbers, as the model reads them.
enum : uint8_t {
    kTypeConfig = 0, kTypeQuery = 1, kTypeConfigResp = 2, kTypeInd = 3, kTypeQueryResp = 4,
    kTypeDataInd = 5, kTypeUdCmd = 0x74, kTypeAlertInd = 0x75, kTypeUdResp = 0x79,
};
enum : uint8_t { kClassStats = 1, kClassChannel = 2, kClassBoot = 4, kClassStatsResp = 5,
                 kClassSupvsr = 6, kClassUd = 0xC2 };
enum : uint16_t { kFcCreateChannel = 0x0010, kFcDestroyChannel = 0x0011 };
enum : uint16_t { kFcConfCreate = 0x9310, kFcConfDestroy = 0x9311, kFcPartCreate = 0x9312, kFcPartDestroy = 0x9313 };
constexpr uint16_t kMaxConferences = 64;
// the boot loader's functions (class 4 command types) and answers
enum : uint8_t {
    kBootFifoRead = 4, kBootDownload = 5, kBootRun = 6, kBootZeroFill = 8, kBootWordRead = 10,
    kBootWordWrite = 11, kBootChecksum = 16, kBootMacAssign = 27,
    kBootAnswerType = 20, kClassSupvsrReady = 3, kTypeSupvsrReady = 0xD4,
};
constexpr uint16_t kBootChannel = 0;
constexpr uint32_t kBootReadMax = 1400;  // bytes of one memory read

struct DeviceConfig {
    bool up = true;                // false: logs, answers nothing
    uint16_t channels = 400;       // ids 0..channels-1
    bool skip_last_freed = false;  // a new id is the one freed last only when no other is free
    uint16_t ready_word = 0xFFFF;  // word 1 of the supervisor-ready report after a boot
    // After answering a caller-ID message (class 2, 0x8039 or 0x803B) the
    // device reports the generation's end: class 2, type 3, 0x803D on the
    // frame's channel, Index 0, word 1 cid_complete_word.  Withheld: kept
    // with the withheld answers until release().  A delay (virtual time,
    // CLOCK_MONOTONIC): sent by the first pump at or after it.
    uint16_t cid_complete_word = 0;
    bool cid_complete_withheld = false;
    uint32_t cid_complete_delay_ms = 0;
};

// A channel's speech settings.
struct ChannelMode {
    bool flow = false;
    uint8_t mode = 0;
    uint8_t src_coding = 0;
    uint8_t rec_type = 0;
    uint8_t play_type = 0;
    uint8_t target_coding = 0;
};

// One command as the model logged it.
struct Command {
    uint32_t frame;                // 1, 2, ... per device
    uint16_t channel;              // the frame's channel field
    uint8_t index;
    uint8_t length;
    uint8_t cls;
    uint8_t type;
    uint16_t fcode;
    std::vector<uint16_t> words;   // the parameter words the command carried
    bool broadcast;                // sent to FF:FF:FF:FF:FF:FF
    bool dropped;                  // its frame broke a rule and was not answered
};

enum class Violation {
    Family, EtherType, Kind, Destination, CommandCount, ParamCount, BootCommand, IndexAfterFirst,
    UnknownChannel,
};
const char *violation_name(Violation v);

struct ViolationRecord {
    Violation kind;
    std::string what;
};

// A registration by option 1 at level 269.
struct Registration {
    Mac mac;
    uint32_t ifindex;
    uint8_t noack;
};

struct Rule {
    // which frames: -1 (or no MAC) = any; a frame matches when its channel
    // and device match and one of its commands matches fcode, cls and type
    int fcode = -1, cls = -1, type = -1, channel = -1;
    std::optional<Mac> device;
    int times = 1;
    // command-level
    std::optional<uint16_t> status;         // word 1 of the answer
    std::optional<uint8_t> answer_cls, answer_type;
    std::optional<uint16_t> answer_fcode;
    std::optional<std::vector<uint8_t>> payload;  // answer bytes from byte 8 on (Length follows)
    // frame-level
    bool withhold = false;                  // kept until release()
    bool drop = false;                      // never answered
    int duplicate = 0;                      // sent this many extra times
    std::optional<uint8_t> index;           // the first answer's Index
    bool stale_index = false;               // the Index of the channel's previous answer
    std::optional<uint16_t> answer_channel;
    int first_k = -1;                       // only the first k answers
    int split = 0;                          // the first `split` answers in a frame of their own
};

// A frame the model sends as it stands (indications, malformed frames).
struct Frame {
    Mac via = kDefaultMac;                  // the link: where this device is registered
    Mac src = kDefaultMac;
    uint16_t family = 27;
    uint16_t kind = 1;
    uint16_t channel = kSupervisor;
    std::vector<std::vector<uint8_t>> cmds; // socket-form commands, any length
};

// A socket-form command: Index, Length (0: 6 + 2 x the words, or 0 for a
// boot command), class, type, fcode, parameter count = the words, the
// words.
std::vector<uint8_t> socket_cmd(uint8_t cls, uint8_t type, uint16_t fcode, const std::vector<uint16_t> &words,
                                uint8_t index = 0, uint8_t length = 0);
// Bytes as the DSP carries texts and counters: low byte first.
std::vector<uint8_t> text_bytes(const std::string &text);
std::vector<uint8_t> word_bytes(const std::vector<uint16_t> &words);

class Model {
public:
    // ---- devices ----
    void configure(const Mac &mac, const DeviceConfig &cfg);
    // A configured device's settings changed in place: its channels, boot
    // loader and logs stay (the channel count too).
    void reconfigure(const Mac &mac, const DeviceConfig &cfg);
    std::vector<Registration> registrations() const;
    // The next n registrations fail with err.
    void fail_registrations(int err, unsigned n = 1);
    // Channel ids the device gave out, lowest first.
    std::vector<uint16_t> channels(const Mac &mac = kDefaultMac) const;
    // Conferences the device holds: number -> its participants' ids, lowest first.
    std::map<uint16_t, std::vector<uint16_t>> conferences(const Mac &mac = kDefaultMac) const;
    // From here every 0x9312 answer gives `created` (e.g. 128 or more) and
    // every 0x9313 answer carries `destroyed`, where set; until configure().
    void force_part_ids(std::optional<uint16_t> created, std::optional<uint16_t> destroyed,
                        const Mac &mac = kDefaultMac);

    // ---- step mode ----
    // Takes and answers every waiting frame (and sends what waits to be
    // sent); returns the number of frames taken.
    size_t pump();

    // ---- the boot loader's memory ----
    // n bytes from at (0 where nothing was written)
    std::vector<uint8_t> memory(const Mac &mac, uint32_t at, size_t n) const;
    void write_memory(const Mac &mac, uint32_t at, const std::vector<uint8_t> &bytes);
    // the address the program was started at, once it was
    std::optional<uint32_t> program_start(const Mac &mac) const;

    // ---- observation ----
    std::vector<Command> log(const Mac &mac = kDefaultMac) const;
    void clear_log();
    std::vector<ViolationRecord> violations() const;
    std::vector<ViolationRecord> take_violations();
    uint64_t frames_in() const;
    uint64_t frames_out() const;

    // ---- injection ----
    void inject(const Rule &rule);
    void clear_rules();
    size_t withheld() const;
    // Sends the withheld answer frames in the order they were kept.
    void release();
    // An unsolicited indication (or any command) from the device.
    void indicate(const Mac &mac, uint16_t channel, uint8_t cls, uint8_t type, uint16_t fcode,
                  const std::vector<uint16_t> &words);
    // Sends a frame as it stands; false when no link holds frame.via.
    bool send_frame(const Frame &frame);

    // ---- speech ----
    // Frames mode 1 streams on channel, after those already scripted.
    void script_frames(uint16_t channel, const std::vector<std::vector<uint8_t>> &frames, const Mac &mac = kDefaultMac);
    // Frames played on channel in mode 2, in order.
    std::vector<std::vector<uint8_t>> played(uint16_t channel, const Mac &mac = kDefaultMac) const;
    ChannelMode channel_mode(uint16_t channel, const Mac &mac = kDefaultMac) const;
    // Pieces a stream still sends once mode 0 came (0, the default, none).
    void pieces_after_stop(unsigned k);
};

// The model (there is one; dspmodel_start resets it).
Model &model();

}  // namespace dsp
#endif
