// Monitor core: set-up of monitoring for a server connection and the monitor level.
#include "client/mon/core.h"

#include <plexcore/ipc/mon.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/option.h>

#include <strings.h>

#include <atomic>
#include <iterator>

#include "foundation/config/option.h"
#include "foundation/core/clocale.h"
#include "foundation/core/upcalls.h"

namespace {

// Indexed by level.
constexpr const char *kLevelNames[] = {"none", "standard", "all"};

// Written by the set-up and the option's change callback, read at each full open.
std::atomic<X_INT4> monitor_level{X_IPC_MON_LEVEL_NONE};

// Every change of the option re-reads the level; the caller of the change keeps its own
// error number.
void LevelChanged(X_PTR /*option*/, X_PTR /*call_data*/, X_PTR /*arg*/) {
    X_INT4 saved = XutErrNumGet();
    ipcSrvMonLevelRead();
    XutErrNumSet(saved);
}

} // namespace

X_INT4 plex::ipc::SrvMonLevel() {
    return monitor_level.load(std::memory_order_relaxed);
}

X_BOOL ipcSrvMonLevelRead() {
    XutOption option = XutOptionLookup("monitor_level");
    if (option == nullptr)
        return FALSE;
    // The value is the option's own: no change may free it while it is compared.
    plex::ut::ProcessLock hold;
    X_STR value = nullptr;
    if (!XutOptionGetEnum(option, &value))
        return FALSE;
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (X_SIZE i = 0; i < std::size(kLevelNames); ++i) {
        if (strcasecmp_l(value, kLevelNames[i], plex::ut::CLocale()) == 0) {
            monitor_level.store(static_cast<X_INT4>(i), std::memory_order_relaxed);
            return TRUE;
        }
    }
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}

X_BOOL XipcSrvMonInit(XipcSrvConn /*srv*/) {
    // Registered once: the option layer finds an existing callback of the function.
    plex::ut::BindOption("monitor_level", LevelChanged, nullptr);
    return ipcSrvMonLevelRead();
}

X_BOOL XipcSrvMonGetIdentStr(X_STR *text) {
    return XutGetIdentStr(text);
}

X_BOOL XipcSrvMonSetIdentStr(X_CONST_STR text) {
    return XutSetIdentStr(text);
}
