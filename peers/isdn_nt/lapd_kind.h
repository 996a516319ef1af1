#ifndef PEERS_ISDN_NT_LAPD_KIND_H
#define PEERS_ISDN_NT_LAPD_KIND_H
// What kind of Q.921 frame a D-channel frame is, read from its control
// field (Q.921 3.4, Table 5), for the filters; and frames as hex text.
#include <stdint.h>

#include <string>
#include <vector>

namespace isdn_nt {

typedef std::vector<uint8_t> Bytes;

enum class Dir { ToBoard, ToPeer };
const char *dir_name(Dir d);
bool parse_dir(const std::string &s, Dir *d);

// BAD: shorter than an address and a control octet, or a control field
// Q.921 does not define.
enum Kind { I, RR, RNR, REJ, SABME, DM, UI, DISC, UA, FRMR, XID, BAD, kKinds };

Kind frame_kind(const Bytes &frame);
const char *kind_name(int k);
// The name (any case) of a kind; -1 for "any"; false when unknown.
bool parse_kind(const std::string &s, int *k);

std::string hex(const Bytes &b);           // "02017f"
bool parse_hex(const std::string &s, Bytes *out);  // even count of hex digits

}  // namespace isdn_nt

#endif
