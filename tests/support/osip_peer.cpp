// libosip2's reading of a SIP message (osip_peer.h).
#include "tests/support/osip_peer.h"

#include <osipparser2/osip_parser.h>

namespace tg_test {

namespace {
// Absent fields are null pointers in libosip2, and building a std::string from null is undefined.
std::string str(const char *s) { return s ? s : ""; }

// Gives "" alike for a missing header, a missing tag and a tag without a value.
template <typename H> std::string tag_of(H *h) {
    osip_generic_param_t *p = nullptr;
    if (!h || osip_from_get_tag(h, &p) != 0 || !p) return "";
    return str(p->gvalue);
}
}  // namespace

bool OsipParse(const std::string &msg, SipFields *out) {
    // A function-local static, so the parser's tables are set up once, before the first message is
    // made.
    static const bool ready = (parser_init(), true);
    (void)ready;
    osip_message_t *sip = nullptr;
    if (osip_message_init(&sip) != 0) return false;
    bool ok = osip_message_parse(sip, msg.data(), msg.size()) == 0;
    // *out is written only after a successful parse; a refused message leaves the caller's fields
    // as they were.
    if (ok) {
        *out = SipFields{};
        if (MSG_IS_REQUEST(sip))
            out->method = str(sip->sip_method);
        else
            out->status = sip->status_code;
        if (osip_call_id_t *cid = osip_message_get_call_id(sip)) {
            char *text = nullptr;
            // The text is allocated by the library, so it is copied first and then released with
            // osip_free.
            if (osip_call_id_to_str(cid, &text) == 0) out->call_id = str(text);
            osip_free(text);
        }
        out->from_tag = tag_of(osip_message_get_from(sip));
        out->to_tag = tag_of(osip_message_get_to(sip));
        if (osip_cseq_t *cseq = osip_message_get_cseq(sip)) {
            out->has_cseq = true;
            out->cseq_number = str(cseq->number);
            out->cseq_method = str(cseq->method);
        }
    }
    osip_message_free(sip);
    return ok;
}

}  // namespace tg_test
