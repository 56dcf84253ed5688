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

} // namespace plex::ut
