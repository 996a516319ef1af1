// Kept apart from the channel layer: it pulls in the raw network senders.
#include <netinet/in.h>

#include "services/comm_channel.h"
#include "services/netraw.h"

extern "C" int vm_DataSendToMac(int sock, const void *data, int len, int flags,
                                const struct sockaddr *addr, const uint8_t *mac) {
    return sendtomac(sock, 0, data, len, flags, addr, sizeof(struct sockaddr_in), mac);
}
