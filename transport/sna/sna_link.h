// Internal view of the SNA link's endpoints for the sna link driver.
#pragma once

#include <plexcore/conn/sna.h>

namespace plex::sna {

// The readiness events last registered for the endpoint (0 for a NULL token), which
// set_multiplex extends or reduces and registers again through SnaWinAsyncNotify.
X_UINT4 TokenNotifyMask(SnaToken *token) noexcept;

} // namespace plex::sna
