// NAT discovery and the parameter service are not part of the link yet:
// their payloads are dropped and a given-up bind request concerns nobody.
#include "ctrllink/pt_subctl.h"

extern "C" int ptPktRxProcessSubCtlSTUNMsg(PtRxBuffer *slot) {
    (void)slot;
    return -1;
}

extern "C" int ptPktRxProcessSubCtlParamMsg(PtRxBuffer *slot) {
    (void)slot;
    return -1;
}

extern "C" void ptPktCmnSTUNBindReqGivenUp(uint16_t seq) { (void)seq; }
