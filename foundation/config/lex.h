// Internal view of the lexer: whether a lexer ended under a reading call.
#pragma once

#include <plexcore/xtypes.h>

namespace plex::ut {

// How many lexers of this thread have ended because their error function came back (the
// lexer is destroyed then). A parser reading a caller's lexer notes it before a reading
// call and compares after: a change means the handle is dead and must not be touched.
X_UINT8 LexEndedCount();

// The value the lexer gives a number token of len characters (digits, an optional fraction
// and exponent): correctly rounded, a too large one infinity, a too small one 0.
X_REAL8 LexNumberValue(const char *text, X_SIZE len) noexcept;

} // namespace plex::ut
