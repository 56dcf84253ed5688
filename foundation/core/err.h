// Internal helpers of the error-number module.
#pragma once

#include <plexcore/ut/err.h>

namespace plex::ut {

// Cuts carriage returns and line feeds off the end of a text, in place.
void TrimLineEnd(char *text) noexcept;

// Sets the error number and gives the failure value of a truth-valued call, so that a
// failing path reads `return Fail(X_ERR_...);`.
inline bool Fail(X_INT4 error) noexcept {
    XutErrNumSet(error);
    return false;
}

// The same for calls that return a pointer: NULL.
template <typename T> T *FailNull(X_INT4 error) noexcept {
    XutErrNumSet(error);
    return nullptr;
}

// True, with X_ERR_NULL_POINTER set, for a NULL argument; false otherwise.
inline bool NullArgument(const void *p) noexcept {
    if (p != nullptr)
        return false;
    XutErrNumSet(X_ERR_NULL_POINTER);
    return true;
}

} // namespace plex::ut
