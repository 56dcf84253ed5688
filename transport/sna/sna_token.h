// The SNA link's endpoint record and the process-wide accept state, shared by the
// modules of the link: set-up and data (sna_link.cpp), the accept side (sna_accept.cpp)
// and the glue the link driver calls (sna_glue.cpp).
#pragma once

#include <plexcore/conn/sna.h>
#include <plexcore/ut/mux.h>
#include <plexcore/ut/thread.h>

#include "platform/cpic.h"

// One received record, or what is left of it.
struct SnaRecvdData {
    SnaRecvdData *next;
    X_INT4 remaining;
    X_INT4 position;
    unsigned char *databuff;
};

struct SnaTokenStruct {
    plex::cpic::ConvId recv_conv;
    plex::cpic::ConvId send_conv;
    X_UCHAR flags;
    char status_name[32];
    X_INT4 status_code;
    X_INT4 role;
    SnaRecvdData *received_head;
    SnaRecvdData *received_tail;
    SnaRecvdData *processing;
    unsigned char *rcvbuff;
    XutThread recv_thread;
    XutMux data_signal;
    XutMutex mutex;
    X_PTR notify_window;
    X_UINT4 notify_mask;
    X_UINT4 notify_message;
    SnaLuAddress address;
};

namespace plex::sna {

constexpr X_UCHAR kEstablished = 0x80;
constexpr X_UCHAR kNonBlocking = 0x40;
constexpr X_UCHAR kPairEnded = 0x20;

// Notification events, in the layout of socket readiness.
constexpr X_UINT4 kEventData = 1;
constexpr X_UINT4 kEventAccept = 8;
constexpr X_UINT4 kEventClose = 32;

constexpr X_UCHAR kAcceptCode[2] = {0xAC, 0xCD};

// Signals: a multiplexer used as a flag. Set posts one user event; Reset discards every
// pending event (and the timers of timer events); Wait waits up to seconds (-1: no limit)
// for a set signal: 1 set, 0 timed out or failed.
XutMux SignalCreate() noexcept;
void SignalDestroy(XutMux signal) noexcept;
bool muxEventSet(XutMux signal) noexcept;
void muxEventReset(XutMux signal) noexcept;
int muxEventWait(XutMux signal, long seconds) noexcept;

// Posts the token's notification of the event to a window.
void Notify(X_PTR window, X_UINT4 message, SnaToken *token, X_UINT4 event) noexcept;
// Gives the token its mutex, data signal and buffer and starts its receive thread; false
// when one of them cannot be made.
bool SnaStartRecvThread(SnaToken *token) noexcept;

// The process's accept side. InitCpicServer runs the server set-up once per process (0 or
// a CPI-C code); AcceptQueued says whether a pair waits; NotifyAcceptQueued posts event 8
// to the window when one does; AcceptWait waits (-1: no limit) on the accept signal.
X_INT4 InitCpicServer(SnaToken *token) noexcept;
bool AcceptQueued() noexcept;
void NotifyAcceptQueued(SnaToken *token, X_PTR window, X_UINT4 message) noexcept;
int AcceptWait(long seconds) noexcept;
// The server token whose window hears of accepted pairs: set by its SnaWinAsyncNotify,
// forgotten before the token is freed (the accept thread outlives every token).
void SetServerNotify(SnaToken *token, X_PTR window, X_UINT4 message, X_UINT4 mask) noexcept;
void ForgetServerToken(SnaToken *token) noexcept;

// The client identification: the local node name, the process number and the link's
// number in the process.
void ClientIdentification(char *out, size_t size) noexcept;
// The TP name for the token with the prefix, in a buffer of size bytes.
void CreateSnaTpname(char *buffer, size_t size, const SnaToken *token, const char *prefix) noexcept;

} // namespace plex::sna
