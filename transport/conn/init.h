// The init exchange's internal entry: the creators of connections start it themselves.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/conn/edm.h>
#include <plexcore/ut/cb.h>

namespace plex::conn {

// The states an exchange starts in: the link's connect still pending, or connected.
constexpr X_INT4 kInitConnecting = 0;
constexpr X_INT4 kInitConnected = 1;

// Starts the init exchange of conn, whose link is set, on edm: names the connection
// (after listening, the connection it was accepted from, or "client:" and the link's
// name when NULL), registers callback as its "conn_connect" callback (its handle to
// *handle when not NULL) and adds the exchange's objects to edm. The callback runs
// once, from edm's dispatch, with the outcome and the error. Always false: with
// X_ERR_OPERATION_PENDING when the exchange runs, else with the error that stopped it
// (nothing left registered then). The caller keeps its reference on conn.
bool InitExchangeStart(Xconn listening, Xconn conn, Xedm edm, X_CONST_STR unique_subject,
                       X_INT4 initial_state, XutCbFunc callback, X_PTR argument,
                       XutCb *handle) noexcept;

// Runs the exchange of conn to its end on a private manager named edm_name in the calling
// thread, with the process's unique subject; true on success, else false with the
// exchange's error (the caller turns it into X_ERR_CONN_INIT_FAILED).
bool InitExchangeRun(Xconn listening, Xconn conn, X_CONST_STR edm_name,
                     X_INT4 initial_state) noexcept;

} // namespace plex::conn
