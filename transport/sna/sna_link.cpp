// The SNA link's endpoints: set-up of server and client tokens, the data path (a receive
// thread per established token that queues the records it receives, and sends straight to
// the send conversation), readiness checks and notifications, and the end.
#include <plexcore/conn/sna.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "foundation/sync/sync.h"
#include "platform/window_queue.h"
#include "transport/sna/cpic_layer.h"
#include "transport/sna/sna_status.h"
#include "transport/sna/sna_token.h"
#include "transport/sna/sna_trace.h"

namespace plex::sna {
namespace {

namespace cat = plex::ut::msg;
using namespace cpic;

// The names each operation traces and records its status under.
constexpr const char *kInit = "SnaInit";
constexpr const char *kSend = "SnaSend";
constexpr const char *kRecv = "SnaRecv";
constexpr const char *kCheck = "SnaCheck";
constexpr const char *kBlockMode = "SetBlockMode";
constexpr const char *kNotify = "SnaWinAsyncNotify";
constexpr const char *kTerm = "SnaTerm";

// The set-up answer is received into a buffer of this size, though only its first two bytes decide
// acceptance.
constexpr size_t kSetupBufferSize = 1024;

// Stores the public call's own name over any step status set just before. After a send with length
// 0, "SnaSend - Bad Buffers" survives only in the trace, while the token holds "SnaSend" with the
// same code. A null token is traced but has nowhere to store a status.
X_INT4 Finish(SnaToken *token, const char *name, X_INT4 rc) {
    SnaSetStatus(token, name, 0, rc);
    Exit(name, rc);
    return rc;
}

// Both calls run on the receive conversation's Receive in another thread: the mutex
// guards what the receive thread writes.
X_UCHAR Flags(SnaToken *token) {
    // The mutex exists only from SnaStartRecvThread to SnaTerm, so for a token that is not
    // established the hold is built on a null handle.
    plex::ut::MutexHold hold(token->mutex);
    return token->flags;
}

bool Ended(SnaToken *token) {
    return (Flags(token) & kPairEnded) != 0;
}

bool Established(SnaToken *token) {
    return (Flags(token) & kEstablished) != 0;
}

// The receive thread never touches processing, so that is tested without the mutex. It does append
// to the received list, so the head is read under it.
bool DataQueued(SnaToken *token) {
    if (token->processing != nullptr)
        return true;
    plex::ut::MutexHold hold(token->mutex);
    return token->received_head != nullptr;
}

// Takes a whole list, and an empty one is a no-op. The link is read before its block goes, and one
// free releases header and data together because both share an allocation.
void FreeBlocks(SnaRecvdData *block) {
    while (block != nullptr) {
        SnaRecvdData *next = block->next;
        X_FREE(block);
        block = next;
    }
}

// The serialised first load of the CPI-C library; -1 when it is not there.
X_INT4 LoadCpic(SnaToken *token) {
    // Allocated once and never deleted, so the lock outlives static destruction and a late caller
    // can still take it.
    static std::mutex *loading = new std::mutex;
    std::lock_guard<std::mutex> hold(*loading);
    // SnaInit tests this without the lock. The test is repeated here because another thread may
    // have finished the load while this one waited.
    if (Block() != nullptr)
        return 0;
    // A missing option and one without a usable string get different messages but the same
    // refusal.
    XutOption option = XutOptionLookup("sna_cpic_lib");
    X_STR library = nullptr;
    if (option == nullptr || !XutOptionGetStr(option, &library) || library == nullptr) {
        if (plex::ut::CatalogWants(2)) {
            if (option == nullptr)
                XutOutCat(2, cat::kSnaCpicLibMissing);
            else
                XutOutCat(2, cat::kSnaCpicLibUnreadable);
        }
        return SnaSetStatus(token, "SnaInit - sna_cpic_lib", 1, SNA_RC_REFUSED);
    }
    char name[256];
    // A library name longer than 255 characters is cut to fit.
    std::snprintf(name, sizeof name, "%s", library);
    On("Initializing %s", name);
    if (InitCpic(name, token) != 0) {
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, cat::kSnaCpicInitFailed, name);
        if (plex::ut::CatalogWants(3))
            XutOutCat(3, cat::kSnaNoCpic);
        return SnaSetStatus(token, "SnaInit - InitCpic", 1, SNA_RC_REFUSED);
    }
    return 0;
}

CmInt TextLength(const char *text) {
    return static_cast<CmInt>(std::strlen(text));
}

// One conversation of a client, allocated to the partner's TP name and confirmed.
X_INT4 InitCpicClient(unsigned char *conv, SnaToken *token, X_INT4, char *tp_name) {
    PresetConvId(conv);
    Debug("InitCpicClient: Enter");
    SnaLuAddress &a = token->address;
    On("ICC: ModeName - %s", a.szModeName);
    On("ICC: TPName   - %s", tp_name);
    On("ICC: PLU      - %s", a.szPartnerLuName);
    // A blank symbolic destination name takes nothing from CPI-C side information, so the mode,
    // partner LU and TP names must all be set explicitly below.
    unsigned char blank[9] = "        ";
    auto *mode = reinterpret_cast<unsigned char *>(a.szModeName);
    auto *partner = reinterpret_cast<unsigned char *>(a.szPartnerLuName);
    auto *tp = reinterpret_cast<unsigned char *>(tp_name);
    CmInt rc = CM_OK;
    // Only CM_ALLOCATE_FAILURE_RETRY leads to another round, at most three in all. Each round
    // initialises the conversation afresh and so has to set every characteristic again. Any other
    // allocate result leaves the loop, and a failure in a setting call returns at once.
    for (int round = 0; round < 3; round++) {
        // CPI-C takes its parameters by address, so even constants need variables here.
        CmInt mapped = CM_MAPPED_CONVERSATION, confirm = CM_CONFIRM, flush = CM_SEND_AND_FLUSH;
        CmInt wait = CM_RECEIVE_AND_WAIT, prep = CM_PREP_TO_RECEIVE_FLUSH;
        CmInt mode_len = TextLength(a.szModeName), partner_len = TextLength(a.szPartnerLuName);
        CmInt tp_len = TextLength(tp_name);
        if ((rc = CpicCall(kGateInitialize, conv, blank)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMINIT", 1, rc);
        if ((rc = CpicCall(kGateSetConversationType, conv, &mapped)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMSCT", 1, rc);
        if ((rc = CpicCall(kGateSetModeName, conv, mode, &mode_len)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMSMN", 1, rc);
        if ((rc = CpicCall(kGateSetPartnerLuName, conv, partner, &partner_len)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMSPLN", 1, rc);
        // The Confirm call below is only valid at this sync level, and it also decides what the
        // sync-level deallocation in SnaTerm does.
        if ((rc = CpicCall(kGateSetSyncLevel, conv, &confirm)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMSSL", 1, rc);
        if ((rc = CpicCall(kGateSetTpName, conv, tp, &tp_len)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMSTPN", 1, rc);
        // Each send is flushed at once, so a record does not sit in the local buffer until a later
        // call.
        if ((rc = CpicCall(kGateSetSendType, conv, &flush)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMSST", 1, rc);
        if ((rc = CpicCall(kGateSetReceiveType, conv, &wait)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMSRT", 1, rc);
        if ((rc = CpicCall(kGateSetPrepareToReceiveType, conv, &prep)) != CM_OK)
            return SnaSetStatus(token, "ICC-CMSPTR", 1, rc);
        Debug("Issuing cmallc");
        rc = CpicCall(kGateAllocate, conv);
        On("ICC- After cmallc RC = %ld", static_cast<long>(rc));
        if (rc != CM_ALLOCATE_FAILURE_RETRY)
            break;
    }
    // Reached with CM_OK, with a final failure, or with the retry code still in rc after the third
    // round.
    if (rc != CM_OK)
        return SnaSetStatus(token, "ICC-CMALLC", 1, rc);
    // A successful allocate does not prove that the partner program started. Confirm waits for its
    // reply, so a refused attach shows up here and not on the first data. The request-to-send
    // indication is a required output that is not used.
    CmInt rts = 0;
    if ((rc = CpicCall(kGateConfirm, conv, &rts)) != CM_OK)
        return SnaSetStatus(token, "ICC-CMCFM", 1, rc);
    DumpConvId("ICC-CONVID", conv);
    Debug("InitCpicClient: Exit");
    return CM_OK;
}

// A client's set-up: both conversations allocated, the identification sent on each, and
// the partner's acceptance code awaited on the receive conversation.
X_INT4 InitClientSteps(SnaToken *token) {
    char ident[300];
    ClientIdentification(ident, sizeof ident);
    // The terminating NUL is sent too: an identification of 20 characters goes out as 21 bytes.
    X_INT4 ident_len = static_cast<X_INT4>(std::strlen(ident) + 1);
    char tp[65];
    X_INT4 rc;
    // The prefixes are crossed with respect to the token's fields: the conversation this side
    // receives on is allocated under "S", the one it sends on under "R". The status names of each
    // step follow the prefix, not the field.
    CreateSnaTpname(tp, sizeof tp, token, "S");
    if ((rc = InitCpicClient(token->recv_conv, token, 0, tp)) != CM_OK)
        return SnaSetStatus(token, "SI-InitClSend", 1, rc);
    if ((rc = SnaSendData(token->recv_conv, ident, ident_len)) != CM_OK)
        return SnaSetStatus(token, "SI-SDSend", 1, rc);
    CreateSnaTpname(tp, sizeof tp, token, "R");
    if ((rc = InitCpicClient(token->send_conv, token, 0, tp)) != CM_OK)
        return SnaSetStatus(token, "SI-InitClRecv", 1, rc);
    if ((rc = SnaSendData(token->send_conv, ident, ident_len)) != CM_OK)
        return SnaSetStatus(token, "SI-SDRecv", 1, rc);
    unsigned char answer[kSetupBufferSize];
    // Zeroed so that a receive which delivers nothing cannot match the acceptance code 0xAC 0xCD
    // by leftover stack content.
    std::memset(answer, 0, sizeof answer);
    SnaReceiveRecord record;
    std::memset(&record, 0, sizeof record);
    rc = SnaReceiveData(token->recv_conv, answer, sizeof answer, &record);
    if (answer[0] == kAcceptCode[0] && answer[1] == kAcceptCode[1]) {
        // Set before the thread starts, while no other thread can write flags and the token has no
        // mutex yet. It is taken back if the start fails, so that later calls refuse the token.
        token->flags |= kEstablished;
        if (!SnaStartRecvThread(token)) {
            token->flags &= static_cast<X_UCHAR>(~kEstablished);
            return SnaSetStatus(token, "SI-RecvThread", 1, SNA_RC_REFUSED);
        }
        return rc;
    }
    if (TraceDebug()) {
        char line[300];
        int at = std::snprintf(line, sizeof line, "Expected %01X%01X, received ", kAcceptCode[0],
                               kAcceptCode[1]);
        // The prefix "Expected ACCD, received " takes 24 characters and each byte adds at most
        // three, a space and two digits. Stopping once at reaches 256 therefore keeps the text
        // below 260, well inside the 300-byte line.
        for (X_INT4 i = 0; i < record.received_length && at < 256; i++)
            at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%s%1x",
                                i == 0 ? "" : " ", answer[i]);
        Debug("%s", line);
    }
    SnaSetStatus(token, "SI-RECV Not Accepted", 1, SNA_RC_REFUSED);
    return SNA_RC_REFUSED;
}

// A refused set-up ends the conversations it allocated: the token that names them is
// freed next, and they would stay open for the life of the process.
X_INT4 InitClient(SnaToken *token) {
    X_INT4 rc = InitClientSteps(token);
    if (rc != 0) {
        CpicCall(kGateCancel, token->recv_conv);
        CpicCall(kGateCancel, token->send_conv);
    }
    return rc;
}

// Hand-over to the new thread. It lives on the stack of SnaStartRecvThread and is valid only until
// started is set.
struct StartArgs {
    SnaToken *token;
    XutMux started;
};

// Body of the receive thread: it queues records until a receive returns something other than
// CM_OK, then marks the pair ended, takes down the send conversation and wakes whoever waits.
// SnaTerm joins it before freeing the token.
X_UINT4 SnaRecvAllData(X_PTR arg) {
    auto *start = static_cast<StartArgs *>(arg);
    // Copied out before the signal below, after which start may no longer be read.
    SnaToken *token = start->token;
    muxEventSet(start->started); // the starter frees start once it sees this
    Debug("Receive thread posted init");
    X_INT4 rc;
    do {
        SnaReceiveRecord record;
        std::memset(&record, 0, sizeof record);
        rc = SnaReceiveData(token->recv_conv, token->rcvbuff, SNA_RECORD_MAX, &record);
        // Tested before rc, so data that arrives together with an end status is still queued
        // before the loop stops.
        if (record.received_length > 0) {
            auto size = static_cast<size_t>(record.received_length);
            // Header and data share one allocation: a 100-byte record takes sizeof(SnaRecvdData) +
            // 100 bytes, with databuff pointing just past the header. The copy frees rcvbuff for
            // the next receive.
            auto *block = static_cast<SnaRecvdData *>(X_MALLOC(sizeof(SnaRecvdData) + size));
            if (block == nullptr) {
                // A record that cannot be kept ends the link rather than going missing.
                rc = SNA_RC_REFUSED;
                break;
            }
            block->next = nullptr;
            block->remaining = record.received_length;
            block->position = 0;
            block->databuff = reinterpret_cast<unsigned char *>(block + 1);
            std::memcpy(block->databuff, token->rcvbuff, size);
            // Held to the end of this block, so linking the record and setting the signal are one
            // step for SnaRecv, which empties the queue and resets the signal under the same
            // mutex. Otherwise a reset could discard the signal of a record that was not yet
            // taken.
            plex::ut::MutexHold hold(token->mutex);
            // SnaRecv clears head and tail together, so a null tail means an empty queue.
            if (token->received_tail != nullptr)
                token->received_tail->next = block;
            else
                token->received_head = block;
            token->received_tail = block;
            muxEventSet(token->data_signal);
            if ((token->notify_mask & kEventData) != 0)
                Notify(token->notify_window, token->notify_message, token, kEventData);
        }
    } while (rc == CM_OK);
    SnaSetStatus(token, "SnaRecvAllData", 1, rc);
    X_PTR window;
    X_UINT4 message, mask;
    {
        plex::ut::MutexHold hold(token->mutex);
        // Set only after the last record is queued, so a reader that sees the flag together with
        // an empty queue knows that nothing more will come. The registration is copied in the same
        // hold, so window, message and mask belong together.
        token->flags |= kPairEnded;
        window = token->notify_window;
        message = token->notify_message;
        mask = token->notify_mask;
    }
    CpicCall(kGateDeallocate, token->send_conv);
    // Follows the flag, so a reader woken by it finds the pair ended instead of waiting again.
    muxEventSet(token->data_signal);
    if ((mask & kEventClose) != 0)
        Notify(window, message, token, kEventClose);
    Debug("SnaRecvAllData ThreadExit 0");
    return 0;
}

} // namespace

X_INT4 SnaSetStatus(SnaToken *token, const char *name, int trace, X_INT4 code) noexcept {
    if (token != nullptr) {
        plex::ut::MutexHold hold(token->mutex);
        std::snprintf(token->status_name, sizeof token->status_name, "%s", name);
        token->status_code = code;
    }
    if (trace != 0)
        On("%s, RC = %ld", name, static_cast<long>(code));
    return code;
}

// The window receives the token's address as the first value and the event as the second, which
// lets one window serve several tokens. Without a registered window nothing is posted.
void Notify(X_PTR window, X_UINT4 message, SnaToken *token, X_UINT4 event) noexcept {
    // Posted, never sent: the window's thread may be waiting on this one. A window that
    // is gone refuses the post.
    if (window != nullptr)
        plex::platform::WindowPost(window, message, reinterpret_cast<std::uintptr_t>(token),
                                   static_cast<std::intptr_t>(event));
}

// Creates all resources first and checks them once, so a single failure path can release whichever
// exist. On success the thread is already running and the token's flags and queue need the mutex.
bool SnaStartRecvThread(SnaToken *token) noexcept {
    token->rcvbuff = static_cast<unsigned char *>(X_MALLOC(SNA_RECORD_MAX));
    token->mutex = XutMutexCreate(FALSE);
    token->data_signal = SignalCreate();
    StartArgs start{token, SignalCreate()};
    if (token->rcvbuff != nullptr && token->mutex != nullptr && token->data_signal != nullptr &&
        start.started != nullptr) {
        Debug("Creating receive thread");
        token->recv_thread = XutThreadCreate(SnaRecvAllData, &start, 0);
        if (token->recv_thread != nullptr) {
            Debug("Waiting for receive thread init");
            // The wait has no limit because start is on this stack: returning earlier would leave
            // the thread reading a dead frame.
            muxEventWait(start.started, -1);
            Debug("Receive thread init complete");
            SignalDestroy(start.started);
            return true;
        }
    }
    // SignalDestroy accepts null, so it needs no test. The pointers are nulled so that the token
    // looks as it did before the attempt.
    SignalDestroy(start.started);
    SignalDestroy(token->data_signal);
    token->data_signal = nullptr;
    if (token->mutex != nullptr)
        XutMutexDestroy(token->mutex);
    token->mutex = nullptr;
    X_FREE(token->rcvbuff);
    token->rcvbuff = nullptr;
    return false;
}

} // namespace plex::sna

using namespace plex::sna;
using namespace plex::cpic;

X_INT4 SnaInit(SnaToken *token, X_INT4 role) {
    Enter(kInit);
    ApplyTraceOptions();
    if (token == nullptr)
        return Finish(token, kInit,
                      SnaSetStatus(nullptr, "SnaInit - No Token", 1, SNA_RC_BAD_TOKEN));
    // A quick test without the lock; LoadCpic settles a race between first callers.
    if (Block() == nullptr) {
        X_INT4 rc = LoadCpic(token);
        if (rc != 0) {
            // Leaves without Finish, so the token keeps the more precise status LoadCpic stored,
            // such as "SnaInit - InitCpic".
            Exit(kInit, rc);
            return rc;
        }
    }
    X_INT4 rc;
    if (role == SNA_ROLE_CLIENT)
        rc = InitClient(token);
    else if (role == SNA_ROLE_SERVER || role == SNA_ROLE_ACCEPTED)
        rc = InitCpicServer(token);
    else
        rc = SNA_RC_REFUSED;
    // The use count and the role change only on success. SnaTerm lowers the count again, and
    // SnaCheck and SnaWinAsyncNotify use the role to recognise a server token.
    if (rc == 0) {
        Block()->use_count.fetch_add(1);
        token->role = role;
    }
    return Finish(token, kInit, rc);
}

// Arguments are checked in a fixed order, so an oversized buffer on a token that is not
// established reports "Not Accepted". The flags are only traced.
X_INT4 SnaSend(SnaToken *token, const void *buffer, X_INT4 length, X_UCHAR flags) {
    Enter(kSend);
    Debug("bufflen = %lu, flag = %X", static_cast<unsigned long>(length),
          static_cast<unsigned>(flags));
    X_INT4 rc;
    if (token == nullptr)
        rc = SnaSetStatus(nullptr, "SnaSend - No Token", 1, SNA_RC_BAD_TOKEN);
    else if (buffer == nullptr || length <= 0)
        rc = SnaSetStatus(token, "SnaSend - Bad Buffers", 1, SNA_RC_BAD_TOKEN);
    else if (!Established(token))
        rc = SnaSetStatus(token, "SnaSend - Not Accepted", 1, SNA_RC_BAD_TOKEN);
    else if (length > SNA_RECORD_MAX)
        rc = SnaSetStatus(token, "SnaSend - Buffer too big", 1, SNA_RC_TOO_BIG);
    else {
        DumpConvId("SnaSend-CONVID", token->send_conv);
        rc = SnaSendData(token->send_conv, buffer, length);
        // The send is still in progress. A non-blocking token reports success at once; a blocking
        // one waits and returns the outcome of the send itself.
        if (rc == CM_OPERATION_INCOMPLETE) {
            if ((Flags(token) & kNonBlocking) != 0) {
                rc = CM_OK;
            } else {
                CmInt conv_rc = CM_OK;
                CpicCall(kGateWait, token->send_conv, &conv_rc);
                rc = conv_rc;
            }
        }
    }
    return Finish(token, kSend, rc);
}

// Delivers data from one record per call and never joins two. The timeout is in whole seconds and
// counts only for a non-blocking token; flags are only traced. On an error return *received is
// left untouched.
X_INT4 SnaRecv(SnaToken *token, void *buffer, X_INT4 length, X_UINT4 timeout, X_UCHAR flags,
               X_INT4 *received) {
    Enter(kRecv);
    Debug("len = %lu, timeout = %lu, flag = %X", static_cast<unsigned long>(length),
          static_cast<unsigned long>(timeout), static_cast<unsigned>(flags));
    if (token == nullptr)
        return Finish(token, kRecv,
                      SnaSetStatus(nullptr, "SnaRecv - No Token", 1, SNA_RC_BAD_TOKEN));
    if (!Established(token))
        return Finish(token, kRecv,
                      SnaSetStatus(token, "SnaRecv - Not Accepted", 1, SNA_RC_BAD_TOKEN));
    if (buffer == nullptr || length <= 0 || received == nullptr)
        return Finish(token, kRecv,
                      SnaSetStatus(token, "SnaRecv - Bad Buffers", 1, SNA_RC_BAD_TOKEN));
    bool ended = false;
    {
        plex::ut::MutexHold hold(token->mutex);
        if ((token->flags & kNonBlocking) == 0)
            timeout = SNA_WAIT_FOREVER; // a blocking token waits without limit
    }
    X_INT4 got = 0;
    for (;;) {
        // Moves the whole received list over in one step, after which its blocks can be read
        // without the mutex, since the receive thread only appends to the other list. The next
        // move happens only when this list is used up, which keeps the records in order.
        if (token->processing == nullptr) {
            Debug("No processing data");
            plex::ut::MutexHold hold(token->mutex);
            token->processing = token->received_head;
            token->received_head = token->received_tail = nullptr;
            // Safe for later records, as each sets the signal again after this hold. It may also
            // discard the signal for the end, which is why the ended flag is read in the same
            // hold.
            muxEventReset(token->data_signal);
            ended = (token->flags & kPairEnded) != 0;
        }
        if (token->processing == nullptr) {
            // Once the pair has ended no further signal will come, so waiting here could last
            // forever.
            if (timeout == 0 || ended)
                break;
            Debug("Waiting for data");
            long seconds = timeout == SNA_WAIT_FOREVER ? -1 : static_cast<long>(timeout);
            // A wake-up delivers no data itself: the loop goes round to take the queue under the
            // mutex. On a timeout got stays 0.
            if (muxEventWait(token->data_signal, seconds) == 0)
                break;
            continue;
        }
        Debug("Found processing data");
        SnaRecvdData *block = token->processing;
        got = std::min(block->remaining, length);
        std::memcpy(buffer, block->databuff + block->position, static_cast<size_t>(got));
        // With a 500-byte record and a length of 200, successive calls return 200, 200 and 100
        // bytes: position goes to 200, then 400, and the third call frees the block. An exact fit
        // also frees it, so no empty block stays at the head.
        if (block->remaining > length) {
            block->position += got;
            block->remaining -= got;
        } else {
            token->processing = block->next;
            X_FREE(block);
        }
        break;
    }
    Debug("Total Received = %ld", static_cast<long>(got));
    // Zero bytes mean either a timeout or the end. A timeout returns 0 with *received set to 0,
    // the end returns SNA_RC_ENDED.
    if (got == 0 && Ended(token))
        return Finish(token, kRecv,
                      SnaSetStatus(token, "SnaRecv - Conv Deallocated", 1, SNA_RC_ENDED));
    *received = got;
    return Finish(token, kRecv, 0);
}

// Returns 1 when ready and 0 when not, also for a null token or an unknown mode. Mode 0 asks about
// reading; mode 1 asks about sending on an established token, or about a waiting pair on a server
// one.
X_INT4 SnaCheck(SnaToken *token, X_INT4 mode, const SnaWaitTime *time) {
    Enter(kCheck);
    long seconds = time == nullptr ? -1 : time->seconds;
    On("Timeout = %f, %ld, %ld\n",
       time == nullptr ? -1.0 : time->seconds + time->milliseconds / 1000.0, seconds,
       time == nullptr ? -1L : static_cast<long>(time->milliseconds));
    X_INT4 ready = 0;
    // Waits count whole seconds: a time of 2 s 500 ms waits 2 seconds, and 0 s 500 ms only polls.
    // A null time waits without limit.
    bool may_wait = time == nullptr || time->seconds > 0;
    if (token == nullptr) {
        ready = 0;
    } else if (mode == 0) {
        // The data signal exists from the moment the token is established. An ended pair
        // is readable: the read reports the end.
        if (Established(token)) {
            // State is looked at before waiting and again after a wait that did not succeed, so a
            // record arriving just as time runs out still counts. The wait consumes the signal,
            // which does no harm because SnaRecv examines the queue before it waits.
            ready = DataQueued(token) || Ended(token);
            if (!ready && may_wait)
                ready = muxEventWait(token->data_signal, seconds) == 1 || DataQueued(token) ||
                        Ended(token);
        }
    } else if (mode == 1) {
        if (Established(token))
            ready = 1;
        else if (token->role == SNA_ROLE_SERVER || token->role == SNA_ROLE_ACCEPTED)
            ready = AcceptQueued() || (may_wait && AcceptWait(seconds) == 1);
    }
    return Finish(token, kCheck, ready);
}

// Non-zero makes the token blocking, zero non-blocking. The result is 1, or 0 for a null token.
X_INT4 SnaSetBlockMode(SnaToken *token, X_INT4 mode) {
    Enter(kBlockMode);
    if (token == nullptr) {
        Exit(kBlockMode, 0);
        return 0;
    }
    {
        // The receive thread sets kPairEnded in the same byte, and an unguarded read-modify-write
        // could lose it.
        plex::ut::MutexHold hold(token->mutex);
        if (mode != 0)
            token->flags &= static_cast<X_UCHAR>(~kNonBlocking);
        else
            token->flags |= kNonBlocking;
    }
    Debug(mode != 0 ? "Connection set to blocking" : "Connection set non-blocking");
    return Finish(token, kBlockMode, 1);
}

X_INT4 SnaWinAsyncNotify(SnaToken *token, X_PTR window, X_UINT4 message, X_INT4 mask) {
    Enter(kNotify);
    Debug("SnaWinAsyncNotify event mask %ld message number %ld", static_cast<long>(mask),
          static_cast<long>(message));
    if (token == nullptr) {
        // With no token to hold a status, the failure is reported through the error number and -1.
        XutErrNumSet(X_ERR_NULL_POINTER);
        Exit(kNotify, -1);
        return -1;
    }
    auto bits = static_cast<X_UINT4>(mask);
    {
        plex::ut::MutexHold hold(token->mutex);
        // A server token has no mutex: its fields are the accept thread's, under the
        // accept mutex.
        if (token->role == SNA_ROLE_SERVER && (token->flags & kEstablished) == 0)
            SetServerNotify(token, window, message, bits);
        // Each registration replaces the previous one entirely; for example mask 33 asks for data
        // (1) and close (32) and drops accept.
        token->notify_mask = bits;
        token->notify_message = message;
        token->notify_window = window;
        // A mask of 0 stops the notifications but leaves the blocking mode as it is.
        if (bits != 0) {
            token->flags |= kNonBlocking;
            Debug("SnaWinAsyncNotify set non-blocking");
        }
        // Records queued before the registration were not announced to this window, so one post
        // covers them. The receive thread appends under the same mutex, so a record is either seen
        // here or announced by that thread with the new mask.
        if ((bits & kEventData) != 0 &&
            (token->processing != nullptr || token->received_head != nullptr)) {
            Debug("SnaWinAsyncNotify posting read");
            Notify(window, message, token, kEventData);
        }
    }
    if ((bits & kEventAccept) != 0)
        NotifyAcceptQueued(token, window, message);
    return Finish(token, kNotify, 0);
}

// Ends both conversations, joins the receive thread and only then releases what the two threads
// shared. Records not yet read are discarded.
X_INT4 SnaTerm(SnaToken *token, X_INT4) {
    Enter(kTerm);
    if (token == nullptr)
        return Finish(token, kTerm,
                      SnaSetStatus(nullptr, "SnaTerm - No Token", 1, SNA_RC_BAD_TOKEN));
    if (!Established(token))
        return Finish(token, kTerm,
                      SnaSetStatus(token, "SnaTerm - Not Accepted", 1, SNA_RC_BAD_TOKEN));
    if (CpicBlock *block = Block())
        block->use_count.fetch_sub(1);
    // With the conversation at sync level confirm, this deallocation asks the partner to confirm
    // the end.
    CmInt sync = CM_DEALLOCATE_SYNC_LEVEL;
    CpicCall(kGateSetDeallocateType, token->send_conv, &sync);
    CmInt rc = CpicCall(kGateDeallocate, token->send_conv);
    if (rc != CM_OK)
        On("ST-CMDEAL Sendconv: %ld", static_cast<long>(rc));
    // The receive thread may be blocked in a Receive on this conversation. Cancelling makes that
    // call return, without which the join below might never finish.
    CmInt cancel = CpicCall(kGateCancel, token->recv_conv);
    if (cancel != CM_OK)
        On("ST-CMCANC Recvconv: %ld", static_cast<long>(cancel));
    Debug("SnaTerm waiting for receive thread exit");
    // A pause of at most one second that any pending signal cuts short; the join is what
    // guarantees that the thread is gone.
    muxEventWait(token->data_signal, 1);
    // Nothing of the token is freed before its receive thread is gone.
    XutThreadWait(token->recv_thread, nullptr);
    token->recv_thread = nullptr;
    Debug("SnaTerm receive thread has exited");
    // The thread uses the signal and the mutex until its last steps, so they can go only after the
    // join. From here on the token has a single user and needs no lock.
    SignalDestroy(token->data_signal);
    token->data_signal = nullptr;
    XutMutexDestroy(token->mutex);
    token->mutex = nullptr;
    X_FREE(token->rcvbuff);
    token->rcvbuff = nullptr;
    FreeBlocks(token->received_head);
    FreeBlocks(token->processing);
    token->received_head = token->received_tail = token->processing = nullptr;
    // Later calls now stop at "Not Accepted" before they reach the null signal, and a second
    // SnaTerm cannot lower the use count again.
    token->flags &= static_cast<X_UCHAR>(~kEstablished);
    // The result is that of the cancel; a failed deallocation of the send conversation is only
    // traced.
    return Finish(token, kTerm, cancel);
}
