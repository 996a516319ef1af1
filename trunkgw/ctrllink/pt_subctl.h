#ifndef CTRLLINK_PT_SUBCTL_H
#define CTRLLINK_PT_SUBCTL_H
/* What the link hands to NAT discovery and the parameter service: the
 * sub-control payloads the receive thread takes (payload byte 0: 1 NAT
 * discovery, 2 parameter service), and the end of a bind request that
 * was never acknowledged. */
#include <stdint.h>

#include "ctrllink/pt_pkt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A valid, new sub-control packet (header in host order); 0 when taken,
 * -1 when dropped. */
int ptPktRxProcessSubCtlSTUNMsg(PtRxBuffer *slot);
int ptPktRxProcessSubCtlParamMsg(PtRxBuffer *slot);
/* The bind request of sequence number seq was given up unacknowledged.
 * Called by the retransmission callback after it released g_tPktTxSema. */
void ptPktCmnSTUNBindReqGivenUp(uint16_t seq);

#ifdef __cplusplus
}
#endif
#endif
