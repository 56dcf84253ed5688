// The last status of an SNA link endpoint.
#pragma once

#include <plexcore/conn/sna.h>

namespace plex::sna {

// Stores the name (at most 31 characters) and the code in the token, when there is one,
// writes "%s, RC = %ld" (on) when trace is non-zero, and returns the code.
X_INT4 SetStatus(SnaToken *token, const char *name, int trace, X_INT4 code) noexcept;

} // namespace plex::sna
