// What the daemon frame and the service functions share.
#pragma once

#include <plexcore/ut/daemon.h>

namespace plex::ut::daemon {

// The daemon record XutDaemonInit keeps (argc 0 and argv NULL before it).
const XutDaemonRecord &SavedRecord();
// The start type the switches chose: 3 on demand, 2 automatic.
X_INT4 StartType();
// XutDaemonMain reported stopped with exit code 2 for a fault.
bool FaultReported();
// The start-pending wait hint for a VT_WAITHINT_TIME value (tenths of a second, NULL
// when unset): the value times 100 when it is a decimal number above 150, saturated at
// the 32-bit range; otherwise 15000.
X_INT4 WaitHintFor(const char *value);

} // namespace plex::ut::daemon
