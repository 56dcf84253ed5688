// Finding message servers by a UDP broadcast: the request, the replies, and trying the
// servers they name.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/conn/link.h>
#include <plexcore/xtypes.h>

#include "client/srv/open_names.h"

namespace plex::ipc {

// The protocol number of the discovery request; older replies are ignored.
constexpr X_INT4 kDiscoverProtocol = 46;
// The longest reply read.
constexpr int kDiscoverReplyMax = 512;

// Tries one candidate link name of an expansion: the connection, or NULL.
using DiscoverTryFunc = Xconn (*)(XipcLinkDriver driver, const XipcLinkNameExpandInfo *info,
                                  void *arg);

struct DiscoverParams {
    X_REAL8 timeout = 0.0; // "udp_broadcast_timeout": the whole time spent waiting for replies
    const ReplyNameRules *rules = nullptr;
    DiscoverTryFunc try_link = nullptr;
    void *arg = nullptr;
};

// Broadcasts the discovery request to the node and port of a "udp_broadcast" link name and
// tries the servers the replies name, in order, until one connects. The connection, or
// NULL when no reply gave one within the time-out (every failure is reported, none set
// the caller's error number as a result).
Xconn BroadcastDiscover(const char *link_name, const DiscoverParams &params);

} // namespace plex::ipc
