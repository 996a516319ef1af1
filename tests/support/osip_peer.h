#ifndef TESTS_SUPPORT_OSIP_PEER_H
#define TESTS_SUPPORT_OSIP_PEER_H
// libosip2 as an independent reading of a SIP message: what the proxy's
// scanner takes out of one (start line, Call-ID, tags, CSeq), as a full
// RFC 3261 parser sees it.
#include <stdint.h>

#include <string>

namespace tg_test {

struct SipFields {
    int status = 0;             // a response's status code; 0 for a request
    std::string method;         // a request's method
    std::string call_id;        // "" when absent
    std::string from_tag, to_tag;
    bool has_cseq = false;
    std::string cseq_number, cseq_method;
};

// False when libosip2 refuses the message.
bool OsipParse(const std::string &msg, SipFields *out);

}  // namespace tg_test
#endif
