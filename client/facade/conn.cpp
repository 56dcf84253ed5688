// The thread switch of the whole library, the exported default handlers and the calls of
// the connection facade that do more than forward.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/conn/link.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/connfacade.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/sync.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include "client/facade/facade.h"

XutCbFunc XipcCbConnProcessGmdFailure = nullptr;
XutCbFunc XipcCbConnProcessKeepAliveCall = nullptr;

namespace {

// 0 until the switch has completed, then 1 for the rest of the process.
std::atomic<X_INT4> thread_safe{0};

// Stores the default in an exported variable that is still NULL; the application may
// write the variable itself, so it is changed atomically.
void FillWhenEmpty(XutCbFunc &variable, XutCbFunc default_handler) {
    XutCbFunc expected = nullptr;
    std::atomic_ref<XutCbFunc>(variable).compare_exchange_strong(expected, default_handler);
}

} // namespace

X_BOOL XipcInitThreads(void) {
    if (thread_safe.load(std::memory_order_acquire) != 0)
        return TRUE;
    // In this order; each step is done once, so a call after a failed one resumes.
    if (!XutInitThreads() || !XmsgInitThreads() || !XipcLinkInitThreads() ||
        !XsubjectInitThreads() || !XconnInitThreads() || !XedmInitThreads() ||
        XipcSrvInitThreadSafe() == nullptr)
        return FALSE;
    // Last, so that the layers switched before already lock while the flag reads 0.
    thread_safe.store(1, std::memory_order_release);
    return TRUE;
}

X_BOOL XipcThreadEnabled(void) {
    return thread_safe.load(std::memory_order_acquire) != 0 ? TRUE : FALSE;
}

void XipcConnInit(void) {
    FillWhenEmpty(XipcCbConnProcessGmdFailure, XconnCbConnProcessGmdFailure);
    FillWhenEmpty(XipcCbConnProcessKeepAliveCall, XconnCbConnProcessKeepAliveCall);
}

void plex::ipc::FillConnHandlersWhenUnset() noexcept {
    if (std::atomic_ref<XutCbFunc>(XipcCbConnProcessGmdFailure).load() == nullptr)
        XipcConnInit();
}

Xconn XipcConnCreate(void) {
    plex::ipc::FillConnHandlersWhenUnset();
    // Any value, the empty one included, asks for the switch.
    if (std::getenv("CONN_INIT_THREADS") != nullptr)
        XipcInitThreads();
    return XconnCreate();
}

X_BOOL XipcConnFlush(Xconn conn) {
    X_BOOL flushed = XconnFlush(conn);
    if (conn != nullptr)
        XconnWriteBufferChangeCbCall(conn, nullptr, 0);
    return flushed;
}

X_BOOL XipcConnMsgWrite(Xconn conn, XmsgMt mt, ...) {
    va_list list;
    va_start(list, mt);
    X_BOOL written = XipcConnMsgWriteVa(conn, mt, list);
    va_end(list);
    return written;
}
