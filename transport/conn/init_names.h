// Names the init exchange gives a connection, and the process-wide table of the
// guaranteed-delivery base names that accepted connections claim for their peers.
#pragma once

#include <plexcore/conn/conn.h>

namespace plex::conn {

// Names conn after the listening connection it was accepted from (its name, ":" and the
// next accept number) or, for NULL, "client:" and its link's name; sets the trace prefix
// and the GMD base name from the link's name. False with X_ERR_NO_MEMORY.
bool InitName(Xconn listening, Xconn conn) noexcept;

// Gives an accepted connection the GMD base name made from name, unless a live connection
// holds that name or a peer from another host held it last: then false with X_ERR_IN_USE
// and the connection unchanged. The name stays bound to the peer's host for the life of
// the process.
bool GmdNameClaim(Xconn conn, const char *name) noexcept;
// Drops the connection's hold on its GMD base name, if it has one.
void GmdNameRelease(Xconn conn) noexcept;

// One flush pass without waiting and without the error callbacks, under the write lock:
// true when everything queued went out, else false with the link's error
// (X_ERR_WOULD_BLOCK when it must wait).
bool FlushOnce(Xconn conn) noexcept;

} // namespace plex::conn
