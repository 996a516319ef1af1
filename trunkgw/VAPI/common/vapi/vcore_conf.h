#ifndef VAPI_VCORE_CONF_H
#define VAPI_VCORE_CONF_H
/* The conference machines: creation and teardown of a conference, creation
 * and removal of its participants, hold and mute.  Handlers to the engine's
 * convention (vcore.h), all queued on the device's supervisor channel; a
 * participant creation moves to the new participant's channel once the DSP
 * gave it.
 *
 * Input blocks:
 *   conference    an SVapiConf template (id, parameters, DTS flag and
 *                 parameters); release VCORE_ReleaseConfTemplate.  The
 *                 copies are the request's until VCORE_InitConference
 *                 entered the record, then the record's, whatever follows.
 *   participant   a channel template (vcore_conn.h's create: release
 *                 VCORE_ReleaseConnTemplate) with kind and conference set;
 *                 its parameter block is the channel's once built.
 *   hold, mute    SHoldInput, SMuteInput.
 *   teardown      SConfTeardownInput (the conference id).
 *   removal       SPartRemovalInput (the participant's DSP channel id).
 *
 * Removing a participant (teardown, removal) first claims it under its
 * queue lock: one already destroying (eCHNL_DESTROYING) ends the request
 * with VAPI_ERR_CONN_DESTROYING before anything is sent for it; else it
 * becomes destroying, so every later request on it is refused, and a
 * failure gives it back its state.  Its stream goes off through a
 * companion (a hand-over copy, vcore_local.h) on its channel.  The
 * participant closed is the one the 0x9313 named.
 *
 * A teardown that fails while participants remain keeps the record and its
 * copies, so it can be retried; with none left the record goes. */
#include <stdint.h>

#include "VAPI/common/vapi/vcore.h"

/* participant kinds (SVapiChnl::uiChnlKind) */
enum { ePART_TDM_SIDE = 0, ePART_IP_SIDE = 1 };

struct SHoldInput {
    uint32_t uiHoldState;             /* 0-2 */
    uint16_t usPartChnl;
    uint16_t usConfNo;
    uint32_t uiSrcPartChnl;           /* 0 unless the hold state is 2 */
};

struct SMuteInput {
    uint16_t usPartChnl;
    uint16_t usConfNo;
    uint16_t usMute;
};

struct SConfTeardownInput {
    uint32_t uiConfId;
};

struct SPartRemovalInput {
    uint16_t usPartChnl;
};

extern "C" {

SVapiConf *VCORE_InitConference(SVapiDev *dev, uint16_t conf_no, SVapiConf *tmpl);
/* Releases a conference record's copies and removes it. */
void VCORE_RemoveConference(SVapiConf *conf);
void VCORE_ReleaseConfTemplate(void *input);

int32_t VCORE_CreateConference(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_CreateParticipant(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_PutParticipantOnHold(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_MutePartId(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_DestroyConference(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_DestroyParticipant(SVapiChnl *chnl, SGtlMsg *msg);

}  // extern "C"

#endif
