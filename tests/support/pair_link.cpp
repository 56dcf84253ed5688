// The socketpair link driver.
#include "tests/support/pair_link.h"

#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace plex::test {
namespace {

// What the driver remembers for each link, kept in States() and touched only under StatesMutex().
// An entry appears with these defaults at the first lookup and goes in Destroy.
struct PairState {
    int queue_sends = 0; // sends still to answer with 523
    std::string held;    // what those sends took
    int send_queued_calls = 0;
    int keep_fd = -1; // the other end of a connect that never completes
};

// The mutex and the map are never freed, so links destroyed late during exit still find them.
std::mutex &StatesMutex() {
    static auto *m = new std::mutex;
    return *m;
}
std::map<XipcLink, PairState> &States() {
    static auto *s = new std::map<XipcLink, PairState>;
    return *s;
}

// Carries a descriptor from PairLinkCreate to CreateClient, whose parameters have no place for
// one. Being per thread, it keeps links created at the same time on different threads apart.
thread_local int pending_fd = -1;

X_BOOL AdoptFd(XipcLink link, int fd) {
    XipcLinkSocketDevice device = nullptr;
    if (!XipcLinkSocketDeviceCreate(fd, &device)) {
        // If no device could be made, the descriptor is closed here, so callers must not close it
        // again after a failure.
        close(fd);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(StatesMutex());
    States()[link];
    return XipcLinkSetDevice(link, device);
}

X_BOOL CreateServer(XipcLink, X_CONST_STR, X_CONST_STR) {
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return FALSE;
}

X_BOOL CreateClient(XipcLink link, X_CONST_STR, X_CONST_STR) {
    int fd = pending_fd;
    // Cleared as soon as it is taken, which tells PairLinkCreate that the descriptor is no longer
    // its own to close.
    pending_fd = -1;
    if (fd < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return AdoptFd(link, fd);
}

// A connect that never completes: one end of a pair whose buffers are full, so that it
// never becomes writable while the driver keeps the other end unread.
X_BOOL ConnectBegin(XipcLink link, X_CONST_STR, X_CONST_STR address) {
    if (std::string(address) != "never") {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        XutErrNumSet(X_ERR_SOCKET);
        return FALSE;
    }
    static const char block[4096] = {};
    // The socket does not block, so the loop ends when send fails on full buffers; a blocking one
    // would hang here.
    while (send(fds[0], block, sizeof block, MSG_NOSIGNAL) > 0) {
    }
    if (!AdoptFd(link, fds[0])) {
        close(fds[1]);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(StatesMutex());
    // The far end must stay open and unread: closing it would make the link's socket ready with a
    // hangup. Destroy closes it.
    States()[link].keep_fd = fds[1];
    return TRUE;
}

X_BOOL ConnectComplete(XipcLink, X_REAL8) {
    XutErrNumSet(X_ERR_WOULD_BLOCK);
    return FALSE;
}

X_BOOL Destroy(XipcLink link) {
    {
        // The entry goes before the socket is destroyed, so a later link with the same handle
        // value starts with fresh state.
        std::lock_guard<std::mutex> hold(StatesMutex());
        auto it = States().find(link);
        if (it != States().end()) {
            if (it->second.keep_fd >= 0)
                close(it->second.keep_fd);
            States().erase(it);
        }
    }
    return XipcLinkSocketDestroy(link);
}

// While queue_sends is above zero, a send is held in full and still answered with -1 and the
// queued error. After PairLinkQueueSends(link, 2), two sends are held and the third goes to the
// socket. The lock is released before the socket call, which may block.
X_INT4 Send(XipcLink link, const void *buffer, X_INT4 length) {
    {
        std::lock_guard<std::mutex> hold(StatesMutex());
        PairState &state = States()[link];
        if (state.queue_sends > 0) {
            state.queue_sends--;
            state.held.append(static_cast<const char *>(buffer), static_cast<size_t>(length));
            XutErrNumSet(X_ERR_SEND_QUEUED_IN_DRIVER);
            return -1;
        }
    }
    return XipcLinkSocketSend(link, buffer, length);
}

X_BOOL SendQueued(XipcLink link) {
    std::string held;
    {
        std::lock_guard<std::mutex> hold(StatesMutex());
        PairState &state = States()[link];
        state.send_queued_calls++;
        // Takes the bytes out under the lock so that they can be sent without it.
        held.swap(state.held);
    }
    size_t done = 0;
    while (done < held.size()) {
        X_INT4 n =
            XipcLinkSocketSend(link, held.data() + done, static_cast<X_INT4>(held.size() - done));
        if (n < 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done == held.size())
        return TRUE;
    std::lock_guard<std::mutex> hold(StatesMutex());
    PairState &state = States()[link];
    // The unsent rest goes in front of anything held meanwhile, to keep the stream in order: if 4
    // of the 6 bytes "abcdef" went out, "ef" is put back first.
    state.held.insert(0, held, done, std::string::npos);
    return FALSE;
}

} // namespace

void PairDriverRegister() {
    // A static initializer runs once even with several threads calling. A failed registration is
    // not tried again.
    static bool done = [] {
        XipcLinkDriver driver = XipcLinkDriverCreate(
            kPairProtocol, 0, 0, CreateServer, CreateClient, XipcLinkSocketAcceptClient, Destroy,
            XipcLinkSocketCheck, Send, XipcLinkSocketRecv, XipcLinkSocketSetBlockMode,
            XipcLinkSocketGetMultiplexSource, XipcWinLinkSocketSetMultiplex, 0x7000);
        if (driver == nullptr)
            return false;
        XipcLinkDriverSetConnectBeginFunc(driver, ConnectBegin);
        XipcLinkDriverSetConnectCompleteFunc(driver, ConnectComplete);
        XipcLinkDriverSetSendQueuedFunc(driver, SendQueued);
        return true;
    }();
    (void)done;
}

// Makes a connected pair and gives one end to the new link. The other end goes to the caller, who
// must close it; on failure the result is null and *peer is left as it was.
XipcLink PairLinkCreate(int *peer) {
    PairDriverRegister();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return nullptr;
    pending_fd = fds[0];
    XipcLink link = XipcLinkCreateClient("pair:_node:0");
    if (link == nullptr) {
        // Still set only if CreateClient never ran to take it; otherwise closing it here would
        // close it twice.
        if (pending_fd >= 0)
            close(pending_fd);
        pending_fd = -1;
        close(fds[1]);
        return nullptr;
    }
    *peer = fds[1];
    return link;
}

// Replaces the number of sends still to be held and does not add to it; zero lets the next send
// through. Bytes already held stay until SendQueued.
void PairLinkQueueSends(XipcLink link, int count) {
    std::lock_guard<std::mutex> hold(StatesMutex());
    States()[link].queue_sends = count;
}

// Counts each call of SendQueued, also those that found nothing held; a link without an entry
// gives 0.
int PairLinkSendQueuedCalls(XipcLink link) {
    std::lock_guard<std::mutex> hold(StatesMutex());
    return States()[link].send_queued_calls;
}

} // namespace plex::test
