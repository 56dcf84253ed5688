// The thread switch of the whole library, and the exported default handlers of the
// connection facade.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/conn/link.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/sync.h>

#include <atomic>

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
