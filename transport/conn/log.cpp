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
#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

// NULL until XconnLogInitThreads stores a mutex, and not replaced afterwards, so LogWriter can
// load it without the process mutex.
std::atomic<XutMutex> log_mutex{nullptr};

// Both the read and the write call data carry the message right after the callback.
struct LogCallData {
    // Not read here, but it keeps msg at the right offset.
    XutCb cb;
    Xmsg msg;
};

// The block is written into memory first and goes to the file only whole, so a write
// that fails halfway leaves no partial block that would stop every later reader.
bool WriteBlock(FILE *fp, Xmsg clone) {
    char *text = nullptr;
    size_t size = 0;
    // The stream allocates text itself and updates text and size when it is flushed or closed, so
    // neither may be used before the fclose below.
    FILE *block = open_memstream(&text, &size);
    if (block == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    bool written = false;
    if (XmsgFile file = XmsgFileCreateFromFile(block, 1); file != nullptr) {
        written = XmsgFileWrite(file, clone) != FALSE;
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XmsgFileDestroy(file);
        XutErrNumRestore(state);
    }
    // Closing settles text and size, and can fail for lack of memory. If the message write already
    // failed, its error is kept instead.
    if (std::fclose(block) != 0 && written) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        written = false;
    }
    // The flush makes a full disk or similar error show up now, while it can still be reported for
    // this message, rather than at some later write.
    if (written && (std::fwrite(text, 1, size, fp) != size || std::fflush(fp) != 0)) {
        XutErrNumSetC(errno);
        written = false;
    }
    std::free(text);
    return written;
}

// Works on a clone because the credentials are blanked before writing, and the message itself is
// still in use by the connection. If cloning or blanking fails, nothing is written. The file
// reference is given back on both outcomes, with the first error preserved.
bool WriteClone(const char *name, Xmsg msg) {
    FILE *fp = plex::ut::FileRefByName(name);
    if (fp == nullptr)
        return false;
    Xmsg clone = XmsgClone(msg);
    bool written = clone != nullptr && plex::msg::BlankCredentials(clone) && WriteBlock(fp, clone);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (clone != nullptr)
        XmsgDestroy(clone);
    XutCloseFile(fp);
    XutErrNumRestore(state);
    return written;
}

void ReportFailure(Xmsg msg) {
    // Fetched first, since the type lookup below may change the error number.
    X_STR text = XutErrNumToStr(XutErrNumGet());
    if (text == nullptr)
        text = const_cast<X_STR>("");
    if (!plex::ut::CatalogWants(2))
        return;
    X_CONST_STR type_name = nullptr;
    XmsgMt mt = XmsgMtLookupByNum(msg->type_num);
    // A type that is unknown or has no name is reported by its number instead.
    if (mt != nullptr && XmsgMtGetName(mt, &type_name) && type_name != nullptr)
        XutOutCat(2, cat::kConnLogWriteFailed, type_name, text);
    else
        XutOutCat(2, cat::kConnLogWriteFailedNum, static_cast<long>(msg->type_num), text);
}

// The callback behind both directions; argument is the file name given at registration. A logging
// failure is only reported, and the error number is restored, so the read or write that triggered
// the callback does not appear to have failed.
void LogWriter(X_PTR /*conn*/, X_PTR call_data, X_PTR argument) {
    auto *data = static_cast<LogCallData *>(call_data);
    auto *name = static_cast<const char *>(argument);
    if (data == nullptr || name == nullptr || data->msg == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    {
        // Held over the lookup, the write and the report, so blocks written by several threads do
        // not mix.
        plex::ut::MutexHold hold(log_mutex.load(std::memory_order_acquire));
        // One leading '@' is not part of the file's name: "@traffic" is looked up as "traffic".
        if (*name == '@')
            name++;
        if (!WriteClone(name, data->msg))
            ReportFailure(data->msg);
    }
    XutErrNumRestore(state);
}

// Only registers the callback. The file is looked up by name again for each message, so trouble
// with it surfaces as a reported write failure and not as false from here.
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

// Finds the registration by the same type, function and name that Start used; in must match too,
// as each direction is registered separately. False when there is none.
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
    // The quick way out for repeated calls. The acquire load pairs with the release store below,
    // so a thread that sees the pointer also sees a finished mutex.
    if (log_mutex.load(std::memory_order_acquire) != nullptr)
        return TRUE;
    plex::ut::ProcessLock hold;
    // Checked again because another thread may have stored a mutex between the first check and the
    // lock. Relaxed is enough here, as the process mutex already orders the two threads.
    if (log_mutex.load(std::memory_order_relaxed) != nullptr)
        return TRUE;
    XutMutex mutex = XutMutexCreateFast(0);
    if (mutex == nullptr)
        return plex::core::OutOfMemory(FALSE);
    log_mutex.store(mutex, std::memory_order_release);
    return TRUE;
}
