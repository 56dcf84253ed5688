// A link driver over one end of a socketpair, built from the exported socket operations,
// for the init exchange's tests and fuzz target: the test keeps the other end as a plain
// descriptor. A link can be told to answer its next sends with 523 (the driver keeps the
// bytes until send_queued pushes them out), and the link name "pair:_node:never" begins a
// connect whose device never becomes writable.
#pragma once

#include <plexcore/conn/link.h>
#include <plexcore/xtypes.h>

namespace plex::test {

// The protocol name the driver registers.
constexpr const char *kPairProtocol = "pair";
// A link name whose non-blocking connect never completes.
constexpr const char *kPairNeverConnects = "pair:_node:never";

// Registers the driver once per process.
void PairDriverRegister();
// A new connected link over one end of a fresh socketpair; *peer gets the other end,
// which the caller closes. NULL when the pair or the link cannot be made.
XipcLink PairLinkCreate(int *peer);
// The next count sends of the link take their whole chunk into the driver and answer
// 523; XipcLinkSendQueued writes what is held to the socket.
void PairLinkQueueSends(XipcLink link, int count);
// How often send_queued was called on the link.
int PairLinkSendQueuedCalls(XipcLink link);

} // namespace plex::test
