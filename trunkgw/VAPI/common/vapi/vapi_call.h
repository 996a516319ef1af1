#ifndef VAPI_VAPI_CALL_H
#define VAPI_VAPI_CALL_H
/* The calling pattern of the library's public request functions:
 *
 *   int VAPI_Something(uint32_t conn, ..., SUserRequest *user) {
 *       if (!VAPI_CallEnter("VAPI_Something")) return VAPI_ERR_LIB_NOT_INITIALIZED;
 *       ...the function's own checks, in its order, each with its line...
 *       SApiCall call{"VAPI_Something", chnl, conn, eREQ_CONN, VCORE_Something, user};
 *       call.uiInputSize = sizeof(SSomethingInput);
 *       call.fill = [&](SVapiReq *req) { ...copy the arguments into req->pvUserData...; return SUCCESS; };
 *       return VAPI_CallRun(call);
 *   }
 *
 * VAPI_CallRun requires the target's device up (or the function's own
 * code, or no test), allocates the zeroed request and input block, fills
 * them, hands the request to the engine and finishes by mode:
 *   blocking      waits for the end; `done` sees the ended request (copy
 *                 the output); then input, output and record are released;
 *                 the final status, or the launch's refusal;
 *   asynchronous  VAPI_ERR_PENDING (the engine owns the record), SUCCESS
 *                 (it ended inside the call; released), or the refusal or
 *                 failed first state (the record released here, no
 *                 callback follows).
 * Caller data the request keeps is copied by fill: nothing the caller
 * holds is referenced once the call returns. */
#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"

struct SApiCall {
    const char *pcName;               /* the public function, for its lines */
    SVapiChnl *pstChnl;               /* the target channel */
    uint32_t uiId;                    /* connection, device or conference id */
    uint8_t ucLevel;                  /* eREQ_CONN, eREQ_DEVICE, eREQ_CONF */
    PFNReqHdlr pfnReqHdlr;
    const SUserRequest *pstUserReq;   /* null, or no callback: blocking */
    /* the code for a target device that is not up; 0: no test here */
    int32_t iNotUp = VAPI_ERR_DEVICE_NOT_UP;
    const char *pcNotUpLine = nullptr;  /* its error line; null: "<name>: Device is not up\n" */
    size_t uiInputSize = 0;           /* a zeroed input block of this size, or none */
    PFNReleaseInput pfnReleaseInput = nullptr;  /* of the input block; null = free */
    /* fills the request's input from the arguments; non-zero refuses the
     * call with that code (record and block are released) */
    std::function<int32_t(SVapiReq *req)> fill = nullptr;
    /* blocking: sees the ended request before it is released */
    std::function<void(const SVapiReq *req)> done = nullptr;
};

/* A connection's channel held for the length of a public call: a close
 * meanwhile (a conference teardown, a destroy on another thread) frees the
 * record only once the holder let go.  Converts to the channel, null when
 * the connection does not exist. */
class SConnHold {
public:
    SConnHold() = default;
    explicit SConnHold(uint32_t connid) : pstChnl_(VCORE_HoldConnection(connid)) {}
    SConnHold(SConnHold &&other) noexcept : pstChnl_(other.pstChnl_) { other.pstChnl_ = nullptr; }
    SConnHold &operator=(SConnHold &&other) noexcept {
        if (this != &other) {
            VCORE_LetGoChnl(pstChnl_);
            pstChnl_ = other.pstChnl_;
            other.pstChnl_ = nullptr;
        }
        return *this;
    }
    SConnHold(const SConnHold &) = delete;
    SConnHold &operator=(const SConnHold &) = delete;
    ~SConnHold() { VCORE_LetGoChnl(pstChnl_); }
    SVapiChnl *get() const { return pstChnl_; }
    operator SVapiChnl *() const { return pstChnl_; }
    SVapiChnl *operator->() const { return pstChnl_; }

private:
    SVapiChnl *pstChnl_ = nullptr;
};

/* Steps 1 and 2: false after "<name>: VAPI library not initialized." on
 * standard output; else the entry line. */
bool VAPI_CallEnter(const char *name);
/* The target channel of a request by level and id, null when none:
 * the connection's channel (held in *held) or the device's supervisor
 * channel. */
SVapiChnl *VAPI_CallTarget(uint8_t level, uint32_t id, SConnHold *held);
int32_t VAPI_CallRun(const SApiCall &call);

#endif
