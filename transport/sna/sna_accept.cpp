// The accept side of the SNA link: one accept thread per process takes the conversations
// clients allocate to the server's two TP names, pairs them by the client's
// identification, and queues complete pairs; SnaAccept turns a queued pair into an
// established token.
#include <plexcore/conn/sna.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/socket.h>

#include <cstring>
#include <mutex>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "foundation/sync/sync.h"
#include "transport/sna/cpic_layer.h"
#include "transport/sna/sna_status.h"
#include "transport/sna/sna_token.h"
#include "transport/sna/sna_trace.h"

namespace plex::sna {

// A conversation pair being assembled; its holder token receives the two identifiers.
struct PendingPair {
    // Links the pair into one list at a time: the accept thread's own pending list while it is
    // incomplete, the accepted queue afterwards.
    PendingPair *next;
    // The pair's own copy of the identification, released by FreePair.
    X_STR ident;
    // Only its recv_conv and send_conv are filled in here; SnaAccept copies them into the real
    // token.
    SnaToken holder;
    // 1 when the client had already given the send turn with its identification, 0 when SnaAccept
    // still has to receive it.
    int turn;
    X_UCHAR pair_flags;
};

namespace {

namespace cat = plex::ut::msg;
using namespace cpic;

// Both bits, 0xC0 together, make a pair complete. Pairs come zeroed from X_CALLOC, so a new one
// starts with neither.
constexpr X_UCHAR kHaveRecv = 0x80;
constexpr X_UCHAR kHaveSend = 0x40;
constexpr size_t kIdentBufferSize = 1024;

// Process-wide; created on first use and never destroyed.
struct AcceptState {
    // Guards the queue and the notification fields target, window and message. The accept thread
    // and the callers of SnaAccept meet under it.
    XutMutex mutex = nullptr;
    // First tells InitCpicServer that the accept thread is running, from then on that a pair was
    // queued.
    XutMux signal = nullptr;
    PendingPair *head = nullptr; // the accepted queue
    PendingPair *tail = nullptr;
    bool initialised = false; // under the set-up mutex
    // The server token told about queued pairs; NULL when there is none.
    SnaToken *target = nullptr;
    X_PTR window = nullptr;
    X_UINT4 message = 0;
};

// The static initialiser runs once even when several threads come first together. A mutex or
// signal that could not be made is reported and left NULL, and InitCpicServer refuses to start on
// it. As the state is never destroyed, the detached accept thread can still use it while the
// process exits.
AcceptState &State() {
    static AcceptState *state = [] {
        auto *s = new AcceptState;
        s->mutex = XutMutexCreate(FALSE);
        if (s->mutex == nullptr && plex::ut::CatalogWants(3))
            XutOutCat(3, cat::kSnaAcceptMutexFailed);
        s->signal = SignalCreate();
        if (s->signal == nullptr && plex::ut::CatalogWants(3))
            XutOutCat(3, cat::kSnaAcceptSignalFailed);
        return s;
    }();
    return *state;
}

// Separate from AcceptState::mutex: it is held over the whole set-up, CPI-C calls included, so
// that two servers starting together do not create two accept threads.
std::mutex &SetupMutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

// Releases memory only. The conversations live on, as their identifiers were copied to the
// accepted token before.
void FreePair(PendingPair *pair) {
    X_FREE(pair->ident);
    X_FREE(pair);
}

// Files the conversation under its client's identification; the pair when it is
// complete (then queued for accepting), else NULL.
PendingPair *SnaPairConversation(PendingPair **pending, const char *ident,
                                 const unsigned char *conv, const char *tp_name, int turn) {
    PendingPair *pair = nullptr;
    // Walks by the address of the link, so that taking out the first pair works like taking out
    // one in the middle. A match leaves the list here and is put back below if it is still
    // incomplete.
    for (PendingPair **at = pending; *at != nullptr; at = &(*at)->next) {
        if (std::strcmp((*at)->ident, ident) == 0) {
            pair = *at;
            *at = pair->next;
            break;
        }
    }
    if (pair == nullptr) {
        pair = static_cast<PendingPair *>(X_CALLOC(sizeof(PendingPair)));
        if (pair == nullptr)
            return nullptr;
        pair->ident = plex::core::CopyN(ident, std::strlen(ident));
        if (pair->ident == nullptr) {
            X_FREE(pair);
            return nullptr;
        }
    }
    // The first letter is the prefix InitCpicServer gave to CreateSnaTpname, "R" or "S", seen from
    // the server. A client's "R" conversation finds no match and is filed with 0x80; its "S"
    // conversation then finds that pair, brings the bits to 0xC0 and has it queued.
    if (tp_name[0] == 'R') { // the client sends on this one
        Debug("Setting recv");
        std::memcpy(pair->holder.recv_conv, conv, kConvIdSize);
        pair->pair_flags |= kHaveRecv;
    } else {
        Debug("Setting send");
        std::memcpy(pair->holder.send_conv, conv, kConvIdSize);
        pair->pair_flags |= kHaveSend;
    }
    pair->turn = turn;
    if ((pair->pair_flags & (kHaveRecv | kHaveSend)) != (kHaveRecv | kHaveSend)) {
        pair->next = *pending;
        *pending = pair;
        return nullptr;
    }
    AcceptState &s = State();
    // The link may still point into the pending list; as the new tail of the queue the pair must
    // end the chain.
    pair->next = nullptr;
    {
        plex::ut::MutexHold hold(s.mutex);
        if (s.tail != nullptr)
            s.tail->next = pair;
        else
            s.head = pair;
        // Head and tail change together under the lock: an empty queue has both NULL, and the
        // SnaAccept call that takes the last pair restores that.
        s.tail = pair;
    }
    muxEventSet(s.signal);
    // Once the lock is released, SnaAccept may take the pair and free it. The result therefore
    // only says that a pair was completed and must not be dereferenced.
    return pair;
}

// Body of the accept thread: accepts a conversation, reads the identification the client sends
// first, asks which TP name was called, and files the conversation. A failed accept ends the loop;
// trouble with a single conversation does not.
X_UINT4 AccpCPICServer(X_PTR) {
    AcceptState &s = State();
    Debug("In AccpCPICServer");
    // Releases InitCpicServer, which waits for this while holding the state mutex. Taking that
    // mutex before this line would leave both threads waiting for each other.
    muxEventSet(s.signal);
    PendingPair *pending = nullptr; // this thread's alone
    unsigned char conv[kConvIdSize];
    PresetConvId(conv);
    CmInt rc;
    do {
        Debug("Accepting convs");
        rc = CpicCall(kGateAccept, conv);
        if (rc == CM_OPERATION_INCOMPLETE) {
            Debug("Waiting for accept to finish in thread");
            CmInt conv_rc = CM_OK;
            CmInt wait = CpicCall(kGateWait, conv, &conv_rc);
            if (wait != CM_OK)
                SnaSetStatus(nullptr, "ACS-CMWAIT", 1, wait);
            // The accept's own outcome; it decides below whether the conversation is used and
            // whether the loop goes on.
            rc = conv_rc;
        }
        Debug("Have conv. cmwait RC=%ld", static_cast<long>(rc));
        if (rc == CM_OK) {
            DumpConvId("Accepted convid:", conv);
            CmInt flush = CM_PREP_TO_RECEIVE_FLUSH, send = CM_SEND_AND_FLUSH;
            CmInt wait = CM_RECEIVE_AND_WAIT, r;
            // These three settings apply to the new conversation alone, so they are made for every
            // one accepted. A refusal is recorded and the conversation is still used.
            if ((r = CpicCall(kGateSetPrepareToReceiveType, conv, &flush)) != CM_OK)
                SnaSetStatus(nullptr, "ACS-CMSPTR", 1, r);
            if ((r = CpicCall(kGateSetSendType, conv, &send)) != CM_OK)
                SnaSetStatus(nullptr, "ACS-CMSST", 1, r);
            if ((r = CpicCall(kGateSetReceiveType, conv, &wait)) != CM_OK)
                SnaSetStatus(nullptr, "ACS-CMSRT", 1, r);
            // The identification comes from the wire: it always ends in a NUL here.
            char ident[kIdentBufferSize];
            std::memset(ident, 0, sizeof ident);
            SnaReceiveRecord record;
            std::memset(&record, 0, sizeof record);
            // One byte less than the buffer is offered, so the last zero stays as the terminator.
            // The outcome goes to r and not to rc, because rc controls the loop and one bad client
            // must not stop the accepting.
            r = SnaReceiveData(conv, ident, sizeof ident - 1, &record);
            char tp_name[65];
            std::memset(tp_name, 0, sizeof tp_name);
            CmInt tp_len = 0;
            if (r != CM_OK && r != CM_OPERATION_INCOMPLETE) {
                SnaSetStatus(nullptr, "ACS-RecvData", 1, r);
                // The conversation has not been filed anywhere, so nobody else would end it.
                CpicCall(kGateCancel, conv);
            } else if ((r = CpicCall(kGateExtractTpName, conv,
                                     reinterpret_cast<unsigned char *>(tp_name), &tp_len)) !=
                       CM_OK) {
                SnaSetStatus(nullptr, "ACS-CMETPN", 1, r);
                CpicCall(kGateCancel, conv);
            } else {
                // The name comes back with a separate length; the zeroed array and this last byte
                // make it a C string even when all 64 characters are used.
                tp_name[sizeof tp_name - 1] = '\0';
                Debug("Incoming TP Name '%s', '%s'", tp_name, ident);
                // If the send turn came together with the identification, SnaAccept must not wait
                // for it again.
                int turn = record.status_received == CM_SEND_RECEIVED ? 1 : 0;
                if (SnaPairConversation(&pending, ident, conv, tp_name, turn) != nullptr) {
                    // The lock keeps target valid during the call: ForgetServerToken needs the
                    // same lock before the token can be freed.
                    plex::ut::MutexHold hold(s.mutex);
                    if (s.target != nullptr)
                        Notify(s.window, s.message, s.target, kEventAccept);
                }
            }
        } else {
            SnaSetStatus(nullptr, "ACS-CMACCP", 1, rc);
        }
        Debug("Windows sleep");
        XutSleep(1.0);
        Debug("Windows sleep complete");
    } while (rc == CM_OK);
    Debug("exiting Accept Thread");
    return 0;
}

} // namespace

// Sets up the accept side once per process. The first server registers the two TP names and starts
// the thread; later ones find initialised set and return 0. On a failure initialised stays false,
// so the next call tries the whole set-up again.
X_INT4 InitCpicServer(SnaToken *token) noexcept {
    std::lock_guard<std::mutex> once(SetupMutex());
    AcceptState &s = State();
    if (s.initialised) {
        plex::ut::MutexHold hold(s.mutex);
        // A later server takes over the notifications only when no token holds them, for instance
        // after the first server was destroyed.
        if (s.target == nullptr)
            s.target = token;
        return 0;
    }
    Debug("InitCpicServer: Enter");
    On("ICC: ModeName - %s", token->address.szModeName);
    On("ICC: LocalLu  - %s", token->address.szLuName);
    char tp[65];
    CmInt rc;
    // Both names must be known to the library before the thread issues its first accept, because
    // conversations are allocated to these names.
    CreateSnaTpname(tp, sizeof tp, token, "S");
    CmInt len = static_cast<CmInt>(std::strlen(tp));
    if ((rc = CpicCall(kGateSpecifyLocalTpName, reinterpret_cast<unsigned char *>(tp), &len)) !=
        CM_OK)
        return SnaSetStatus(token, "ICS-CMSLTP: ZBSEND", 1, rc);
    CreateSnaTpname(tp, sizeof tp, token, "R");
    len = static_cast<CmInt>(std::strlen(tp));
    if ((rc = CpicCall(kGateSpecifyLocalTpName, reinterpret_cast<unsigned char *>(tp), &len)) !=
        CM_OK)
        return SnaSetStatus(token, "ICS-CMSLTP: ZBRECV", 1, rc);
    // Without its lock and its signal the accept side cannot run.
    if (s.mutex == nullptr || s.signal == nullptr)
        return SnaSetStatus(token, "ICS-AcceptState", 1, SNA_RC_REFUSED);
    XutThread thread;
    {
        // Held until target is set, so a pair accepted at once cannot be queued or announced
        // before there is a token to announce it to.
        plex::ut::MutexHold hold(s.mutex);
        Debug("Before Accp thread Creation");
        thread = XutThreadCreate(AccpCPICServer, token, 0);
        Debug("After Accp thread Creation");
        if (thread == nullptr) {
            if (plex::ut::CatalogWants(3))
                XutOutCat(3, cat::kSnaAcceptThreadFailed);
            return SnaSetStatus(token, "ICS-AcceptThread", 1, SNA_RC_REFUSED);
        }
        muxEventWait(s.signal, -1);
        // From here on the same signal means "a pair is queued"; left set, it would wake the first
        // AcceptWait with an empty queue.
        muxEventReset(s.signal);
        s.target = token;
    }
    XutThreadDetach(thread); // it runs until an accept fails
    // Set last, so no earlier return can leave the accept side marked as running.
    s.initialised = true;
    Debug("InitCpicServer: Exit 0");
    return 0;
}

bool AcceptQueued() noexcept {
    AcceptState &s = State();
    plex::ut::MutexHold hold(s.mutex);
    return s.head != nullptr;
}

// Covers pairs queued before the caller asked for notification; the accept thread announces a pair
// only at the moment it completes it.
void NotifyAcceptQueued(SnaToken *token, X_PTR window, X_UINT4 message) noexcept {
    AcceptState &s = State();
    plex::ut::MutexHold hold(s.mutex);
    if (s.head != nullptr) {
        Debug("SnaWinAsyncNotify posting accept");
        Notify(window, message, token, kEventAccept);
    }
}

// Returns 0 at once when there is no signal. Being woken does not reserve a pair: another caller
// may take it first, so the queue has to be looked at again.
int AcceptWait(long seconds) noexcept {
    AcceptState &s = State();
    return s.signal != nullptr ? muxEventWait(s.signal, seconds) : 0;
}

void SetServerNotify(SnaToken *token, X_PTR window, X_UINT4 message, X_UINT4) noexcept {
    AcceptState &s = State();
    plex::ut::MutexHold hold(s.mutex);
    // The first token to register keeps the notifications; a request from another token is ignored
    // until ForgetServerToken clears the field.
    if (s.target == nullptr || s.target == token) {
        s.target = token;
        s.window = window;
        s.message = message;
    }
}

// Has to run before the server token is freed, as XipcLinkSnaDestroy does. Once it returns, the
// accept thread can no longer pass that token to Notify. A token that is not the target changes
// nothing.
void ForgetServerToken(SnaToken *token) noexcept {
    AcceptState &s = State();
    plex::ut::MutexHold hold(s.mutex);
    if (s.target == token) {
        s.target = nullptr;
        s.window = nullptr;
        s.message = 0;
    }
}

} // namespace plex::sna

using namespace plex::sna;
using namespace plex::cpic;

// Takes the oldest queued pair and makes the token its link. A result of 0 does not by itself mean
// a client: with nothing queued it is 0 as well, and only kEstablished in the token's flags tells
// the two apart.
X_INT4 SnaAccept(SnaToken *, SnaToken *token) {
    constexpr const char *kAccept = "SnaAccept";
    Enter(kAccept);
    if (token == nullptr || token->role != SNA_ROLE_ACCEPTED) {
        Exit(kAccept, SNA_RC_REFUSED);
        return SNA_RC_REFUSED;
    }
    // A blocking token waits only on an empty queue; a non-blocking one goes straight on and may
    // find nothing.
    if ((token->flags & kNonBlocking) == 0 && !AcceptQueued())
        AcceptWait(-1);
    AcceptState &s = State();
    PendingPair *pair;
    {
        plex::ut::MutexHold hold(s.mutex);
        // Looked at again under the lock, since another caller may have emptied the queue after
        // the check or the wait above.
        pair = s.head;
        if (pair != nullptr) {
            s.head = pair->next;
            if (s.head == nullptr)
                s.tail = nullptr;
        }
    }
    if (pair == nullptr) {
        SnaSetStatus(token, kAccept, 0, 0);
        Exit(kAccept, 0);
        return 0;
    }
    // More pairs may still be queued. Resetting does not hide them, because the next blocking call
    // asks AcceptQueued before it waits.
    muxEventReset(s.signal);
    std::memcpy(token->recv_conv, pair->holder.recv_conv, kConvIdSize);
    std::memcpy(token->send_conv, pair->holder.send_conv, kConvIdSize);
    if (pair->turn == 0) {
        // The client gives the send turn when it starts receiving.
        unsigned char turn[80];
        SnaReceiveRecord record;
        std::memset(&record, 0, sizeof record);
        // Only the change of turn matters; the bytes received into the local array are dropped.
        if (SnaReceiveData(token->send_conv, turn, sizeof turn, &record) ==
            CM_OPERATION_INCOMPLETE) {
            CmInt conv_rc = CM_OK;
            CpicCall(kGateWait, token->send_conv, &conv_rc);
        }
    }
    // Tells the client that it was accepted. This needs the send turn, so it comes after the
    // receive above.
    SnaSendData(token->send_conv, kAcceptCode, sizeof kAcceptCode);
    FreePair(pair);
    // Set before the receive thread starts, so the thread finds the link established from its
    // first step; taken back below when the start fails.
    token->flags |= kEstablished;
    X_INT4 rc = 0;
    if (!SnaStartRecvThread(token)) {
        token->flags &= static_cast<X_UCHAR>(~kEstablished);
        // On a refusal XipcLinkSnaAcceptClient only frees the token's memory, so both
        // conversations have to be ended here.
        CpicCall(kGateCancel, token->send_conv);
        CpicCall(kGateCancel, token->recv_conv);
        rc = SNA_RC_REFUSED;
    }
    SnaSetStatus(token, kAccept, 0, rc);
    Exit(kAccept, rc);
    return rc;
}
