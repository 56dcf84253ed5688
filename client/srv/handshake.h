// The server handshake and the subscription-table steps it shares with the batch
// subscribe.
#pragma once

#include <plexcore/ipc/srvconn.h>
#include <plexcore/xtypes.h>

#include <string>
#include <vector>

#include "client/srv/open_wire.h"

namespace plex::ipc {

// The subscription table as the handshake sends it: every name with its load-balancing
// flag, ordered by name without regard to case. Taken under the subscription mutex.
struct SubjectArrays {
    std::vector<std::string> names;
    std::vector<const char *> name_ptrs;
    std::vector<X_INT4> lb_flags;
    SubjectList list() const {
        return {name_ptrs.data(), lb_flags.data(), static_cast<X_INT4>(names.size())};
    }
};

// Adds the unique subject (flag 1) when missing and copies the table; false with the
// error. Throws std::bad_alloc.
bool CollectSubscriptions(XipcSrvConn srv, SubjectArrays *out);

} // namespace plex::ipc

// Identifies the client to the server reached by the connection in the full slot, has the
// server's default prefix adopted when the object has none, and registers the
// subscriptions. FALSE with 504 when the server refused the client (server_result holds its
// code after the credentialed dialogue), 7 for a server prefix that is no valid prefix, or
// the error of the request or of the reply's reading. The caller destroys the connection
// on FALSE. Called with the object's lock held exclusively.
X_BOOL ipcSrvConnHandshake(XipcSrvConn srv);
