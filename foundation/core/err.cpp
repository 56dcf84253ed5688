// Error numbers: one process-wide word before the thread switch, one per thread after it,
// with the C, operating-system and socket details kept where the platform keeps them.
#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <cerrno>

#include "foundation/sync/sync.h"
#include "platform/lasterror.h"

namespace {
X_INT4 process_err_num = 0;

// The lookup of the thread's record may only disturb errno; keep the details as they are.
XutLibTsd *ThreadRecord() { return XutGetLibTsdValue(); }
} // namespace

X_INT4 XutErrNumSet(X_INT4 num) {
    if (!plex::ut::ThreadMode()) {
        process_err_num = num;
        return num;
    }
    ThreadRecord()->err_num = num;
    return num;
}

X_INT4 XutErrNumGet(void) {
    if (!plex::ut::ThreadMode())
        return process_err_num;
    return ThreadRecord()->err_num;
}

X_INT4 *XutErrNumGetPtr(void) {
    if (!plex::ut::ThreadMode())
        return &process_err_num;
    return &ThreadRecord()->err_num;
}

X_INT4 XutErrNumSetC(X_INT4 detail) {
    if (detail != 0)
        errno = detail;
    return XutErrNumSet(1);
}

X_INT4 XutErrNumSetOs(X_INT4 detail) {
    if (detail != 0)
        plex::platform::SetOsError(detail);
    return XutErrNumSet(2);
}

X_INT4 XutErrNumSetSocket(X_INT4 detail) {
    if (detail != 0)
        plex::platform::SetSocketError(detail);
    return XutErrNumSet(29);
}

X_INT4 XutErrNumSetVms(X_INT4 status, X_INT4 /*secondary*/) {
    errno = status;
    return XutErrNumSet(2);
}

X_INT4 XutErrNumGetC(void) { return errno; }
X_INT4 XutErrNumGetOs(void) { return plex::platform::GetOsError(); }
X_INT4 XutErrNumGetSocket(void) { return plex::platform::GetSocketError(); }

X_BOOL XutErrNumSave(X_INT4 *state) {
    if (state == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    state[1] = errno;
    state[2] = plex::platform::GetOsError();
    state[3] = plex::platform::GetSocketError();
    state[0] = XutErrNumGet();
    return TRUE;
}

X_BOOL XutErrNumRestore(X_INT4 *state) {
    if (state == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    XutErrNumSetC(state[1]);
    XutErrNumSetOs(state[2]);
    XutErrNumSetSocket(state[3]);
    XutErrNumSet(state[0]);
    return TRUE;
}

XutLibTsd *XutErrNumSaveTsd(X_INT4 *state) {
    if (state == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    state[1] = errno;
    state[2] = plex::platform::GetOsError();
    state[3] = plex::platform::GetSocketError();
    XutLibTsd *tsd = ThreadRecord();
    state[0] = plex::ut::ThreadMode() ? tsd->err_num : process_err_num;
    return tsd;
}

X_BOOL XutErrNumRestoreTsd(X_INT4 *state, XutLibTsd *tsd) {
    if (state == nullptr || tsd == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    errno = state[1];
    plex::platform::SetOsError(state[2]);
    plex::platform::SetSocketError(state[3]);
    tsd->err_num = state[0];
    // Any thread may come through here; the word itself is only a best-effort copy.
    std::atomic_ref<X_INT4>(process_err_num).store(state[0], std::memory_order_relaxed);
    return TRUE;
}
