// What the dispatcher needs of its events: finding the event behind a manager object and
// holding it while a traversal's function runs.
#pragma once

#include <plexcore/conn/edm.h>
#include <plexcore/ipc/dispatcher.h>

namespace plex::ipc {

// The event whose user, timer, socket or connection object this is; nullptr for any other
// object. Called with the manager's lock held.
XipcEvent EventOfObject(XedmObject object) noexcept;
// Adds a reference to an event not destroyed yet; false for a destroyed one.
bool EventHoldIfLive(XipcEvent event) noexcept;
// Whether XipcEventDestroy has not run on the event.
bool EventIsLive(XipcEvent event) noexcept;
// Drops a reference; the last frees the event.
void EventDrop(XipcEvent event) noexcept;

} // namespace plex::ipc
