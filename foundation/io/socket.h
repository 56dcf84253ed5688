// Internal helpers shared by the socket modules.
#pragma once

#include <plexcore/ut/err.h>
#include <plexcore/xtypes.h>

#include <cstdarg>

#include "foundation/core/upcalls.h"

namespace plex::ut {

// Sets socket error 29 with the socket error number of an errno value.
void SetSocketErrorFromErrno(int err) noexcept;

// Prints a catalog message without disturbing the caller's error state.
template <class... Args> void SocketSay(X_INT4 level, X_INT4 number, Args... args) {
    if (!CatalogWants(level))
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOutCat(level, number, args...);
    XutErrNumRestore(state);
}

// Writes a line to the catalog trace at level 9, when there is one, without disturbing the
// caller's error state.
inline void SocketTrace(const char *format, ...) X_PRINTF_LIKE(1, 2);
inline void SocketTrace(const char *format, ...) {
    XutTraceRec trace = CatalogTrace();
    if (trace == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    va_list args;
    va_start(args, format);
    XutTraceVa(trace, 9, format, args);
    va_end(args);
    XutErrNumRestore(state);
}

// Converts a real to an int, saturating at the int's limits (NaN gives 0), so that a
// value from an option file can never make the conversion undefined.
int SaturateInt(double value) noexcept;

// Parses dotted text into an address in network order, as inet_addr's grammar reads it.
bool ParseDotted(const char *text, X_UINT4 *address) noexcept;

// True when the text holds a letter: such a text is a host name to resolve.
bool HasLetter(const char *text) noexcept;

// The first IPv4 address of a host name.
bool ResolveName(const char *name, X_UINT4 *address) noexcept;

} // namespace plex::ut
