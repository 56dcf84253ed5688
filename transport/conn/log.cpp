// The traffic log of connections: read and write callbacks that append each message as a
// text block to a file of the open-files registry, and the mutex that keeps the blocks of
// different messages apart in one file.
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/file.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/thread.h>

#include <atomic>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"
#include "foundation/diag/out.h"
#include "foundation/io/file.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

namespace cat = plex::ut::msg;

std::atomic<XutMutex> log_mutex{nullptr};

// Both the read and the write call data carry the message right after the callback.
struct LogCallData {
    XutCb cb;
    Xmsg msg;
};

bool WriteClone(const char *name, Xmsg msg) {
    FILE *fp = plex::ut::FileRefByName(name);
    if (fp == nullptr)
        return false;
    bool written = false;
    Xmsg clone = XmsgClone(msg);
    if (clone != nullptr && plex::msg::BlankCredentials(clone)) {
        XmsgFile file = XmsgFileCreateFromFile(fp, 1);
        if (file != nullptr) {
            written = XmsgFileWrite(file, clone) != FALSE;
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            XmsgFileDestroy(file);
            XutErrNumRestore(state);
        }
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (clone != nullptr)
        XmsgDestroy(clone);
    XutCloseFile(fp);
    XutErrNumRestore(state);
    return written;
}

void ReportFailure(Xmsg msg) {
    X_STR text = XutErrNumToStr(XutErrNumGet());
    if (text == nullptr)
        text = const_cast<X_STR>("");
    if (!plex::ut::CatalogWants(2))
        return;
    X_CONST_STR type_name = nullptr;
    XmsgMt mt = XmsgMtLookupByNum(msg->type_num);
    if (mt != nullptr && XmsgMtGetName(mt, &type_name) && type_name != nullptr)
        XutOutCat(2, cat::kConnLogWriteFailed, type_name, text);
    else
        XutOutCat(2, cat::kConnLogWriteFailedNum, static_cast<long>(msg->type_num), text);
}

void LogWriter(X_PTR /*conn*/, X_PTR call_data, X_PTR argument) {
    auto *data = static_cast<LogCallData *>(call_data);
    auto *name = static_cast<const char *>(argument);
    if (data == nullptr || name == nullptr || data->msg == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    {
        plex::ut::MutexHold hold(log_mutex.load(std::memory_order_acquire));
        if (*name == '@')
            name++;
        if (!WriteClone(name, data->msg))
            ReportFailure(data->msg);
    }
    XutErrNumRestore(state);
}

bool Start(Xconn conn, X_CONST_STR name, XmsgMt mt, bool in) {
    if (conn == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    plex::conn::ConnHold hold(conn);
    auto *arg = const_cast<X_STR>(name);
    XutCb cb = in ? XconnReadCbCreate(conn, mt, LogWriter, arg)
                  : XconnWriteCbCreate(conn, mt, LogWriter, arg);
    return cb != nullptr;
}

bool Stop(Xconn conn, X_CONST_STR name, XmsgMt mt, bool in) {
    if (conn == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    auto *arg = const_cast<X_STR>(name);
    XutCb cb = in ? XconnReadCbLookup(conn, mt, LogWriter, arg)
                  : XconnWriteCbLookup(conn, mt, LogWriter, arg);
    return cb != nullptr && XutCbDestroy(cb);
}

} // namespace

X_BOOL XconnLogInStart(Xconn conn, X_CONST_STR file_name, XmsgMt mt) {
    return Start(conn, file_name, mt, true);
}

X_BOOL XconnLogOutStart(Xconn conn, X_CONST_STR file_name, XmsgMt mt) {
    return Start(conn, file_name, mt, false);
}

X_BOOL XconnLogInStop(Xconn conn, X_CONST_STR file_name, XmsgMt mt) {
    return Stop(conn, file_name, mt, true);
}

X_BOOL XconnLogOutStop(Xconn conn, X_CONST_STR file_name, XmsgMt mt) {
    return Stop(conn, file_name, mt, false);
}

X_BOOL XconnLogInitThreads(void) {
    if (log_mutex.load(std::memory_order_acquire) != nullptr)
        return TRUE;
    plex::ut::ProcessLock hold;
    if (log_mutex.load(std::memory_order_relaxed) != nullptr)
        return TRUE;
    XutMutex mutex = XutMutexCreateFast(0);
    if (mutex == nullptr)
        return plex::core::OutOfMemory(FALSE);
    log_mutex.store(mutex, std::memory_order_release);
    return TRUE;
}
