// Internal view of options: binding an object to an option through a change callback.
#pragma once

#include <plexcore/ut/cb.h>
#include <plexcore/ut/option.h>

namespace plex::ut {

enum class BindResult { kMissing, kBound, kFailed };

// Registers apply(option, call data, arg) once as a change callback of the named option and
// applies the option's current value at once (call data NULL).
BindResult BindOption(const char *option_name, XutCbFunc apply, X_PTR arg);

// Removes that callback: TRUE when the option or the callback is missing, otherwise the
// result of the removal.
X_BOOL UnbindOption(const char *option_name, XutCbFunc apply, X_PTR arg);

} // namespace plex::ut
