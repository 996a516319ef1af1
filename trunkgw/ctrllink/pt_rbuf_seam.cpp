// Removal of acknowledged records from the retransmission buffer.  The
// buffer belongs to the transmit side; until it holds records there is
// nothing to remove, and the call says so.
#include "ctrllink/pt_pkt.h"

extern "C" int ptPktTxRBufRemoveNodeByUITxRBuf(PtRBufNode *record) {
    (void)record;
    return -1;
}
