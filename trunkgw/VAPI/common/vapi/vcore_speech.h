#ifndef VAPI_VCORE_SPEECH_H
#define VAPI_VCORE_SPEECH_H
/* Speech through the host: recording a connection's speech into a buffer
 * or a frame handler, playing frames into it, and having the DSP convert
 * frames from one coding to another.  Each is a request on the
 * connection's channel (handler convention: vcore.h).
 *
 * A speech frame is an 8-byte header whose bytes 6-7 hold a u16 length
 * word, then that many data bytes.  Recorded frames are padded with zero
 * bytes to a multiple of 4 and their length word is set to the padded
 * length - 8; for playing, a length word of 0, a header or a frame that
 * does not fit into the data left ends the data.
 *
 * Record/play fields of the channel (under its record/play lock): the
 * active flag (0 none, 1 recording, 2 playing, 3 converting) and the
 * start and end counts.  Every end of a recording or playing request
 * lowers both counts of its kind (each only when non-zero); a block
 * released without its request having run lowers its start count.  A
 * raised end count ends a recording or playing the way its duration's end
 * does: timer stopped, SET_CHNL_MODE 0, SUCCESS on its answer (before
 * active: at once, or after the mode it already sent).
 *
 * The duration timer fires VCORE_RecPlayTerminator, which acts only while
 * the front request's duration runs (marked with its deadline in the
 * block, cleared by every stop and end) and is due or its end was asked.
 *
 * Conversion: the second option is the destination size in bytes; the
 * returned frames are stored as a recording stores them, what does not
 * fit is dropped with a log line.  An asynchronous caller gets them as
 * the completion's output data; a blocking caller the status only. */
#include <stdint.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vcore.h"

enum { eRP_NONE = 0, eRP_RECORDING = 1, eRP_PLAYING = 2, eRP_CONVERTING = 3 };

/* The input block of the three machines; released by
 * VCORE_ReleaseRecPlayInput only. */
struct SRecPlayBlock {
    SRecPlayParams stParams;          /* as the DSP commands read it; begins with the head */
    SVapiChnl *pstChnl;               /* the connection's channel */
    uint8_t ucKind;                   /* eRP_RECORDING, eRP_PLAYING, eRP_CONVERTING */
    uint8_t bRan;                     /* the request's first state ran */
    uint8_t bFull;                    /* recording: the buffer took its last frame */
    /* the running duration: its mark and deadline (UT_TimerNow), under
     * the channel's record/play lock */
    uint8_t bDurationRunning;
    uint32_t uiDeadline;
    /* scratch: the piece going out, the frame coming in, the bytes stored */
    SSpeechPiece stSend;
    uint32_t uiSendAt;                /* offset of the frame going out */
    uint16_t usLastFcode;             /* function of the piece sent last */
    SSpeechFrameCtx stRecv;
    uint32_t uiStored;
    uint8_t *pucOut;                  /* conversion: the destination, auiDest[0] bytes */
};

extern "C" {

int32_t VCORE_StartRecording(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_StartPlaying(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_ConvertHostSpeechData(SVapiChnl *chnl, SGtlMsg *msg);
/* Deletes the timer, frees the data copy (playing, conversion), a frame
 * being collected and the destination, and the block. */
void VCORE_ReleaseRecPlayInput(void *block);
/* For a channel close: the block of a speech request forgets its channel
 * and gives up its duration timer (returned, for UT_DeleteTimerThen; null
 * when none or another request). */
STimer *VCORE_DetachRecPlayInput(SVapiReq *req);
/* The terminator's test (under the queue lock): req is a recording or
 * playing whose duration runs and is due or whose end was asked. */
int VCORE_RecPlayDue(const SVapiReq *req);
/* A stop's wake-up: an active recording or playing of kind at the front
 * has its duration end now, so it ends even when nothing else arrives. */
void VCORE_RecPlayWake(SVapiChnl *chnl, uint8_t kind);

}  // extern "C"

#endif
