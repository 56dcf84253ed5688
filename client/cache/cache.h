// What the cache client's modules share.
#pragma once

#include <plexcore/ipc/srvconn.h>

namespace plex::ipc {

// Writes a cache control message of the named type to dest from pairs of field type code
// and value ended by 0, with the "server_msg_send" check; a failure is reported with
// catalog message 201 and what.
X_BOOL CacheWrite(XipcSrvConn srv, X_CONST_STR dest, const char *type, const char *what, ...);

} // namespace plex::ipc
