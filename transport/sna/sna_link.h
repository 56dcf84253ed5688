// Internal view of the SNA link's endpoints for the sna link driver.
#pragma once

#include <plexcore/conn/sna.h>

namespace plex::sna {

// The readiness events last registered for the endpoint, which set_multiplex keeps; NULL
// with X_ERR_UNSUPPORTED while there are no SNA endpoints.
X_UINT4 *TokenNotifyMask(SnaToken *token) noexcept;

} // namespace plex::sna
