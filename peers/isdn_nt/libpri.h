#ifndef PEERS_ISDN_NT_LIBPRI_H
#define PEERS_ISDN_NT_LIBPRI_H
// libpri's C header has no C++ guard of its own.
extern "C" {
#include <libpri.h>
}
#endif
