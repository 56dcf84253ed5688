// The dispatcher event's record, shared by the modules of the event kinds.
#pragma once

#include <plexcore/conn/edm.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/thread.h>

struct XipcEventStruct {
    XipcDispatcher dispatcher;
    X_INT4 destroyed;
    XutMutex mutex;        // destroyed, the reference count and the fields below; thread mode only
    X_INT4 ref_count;      // the creator's, one per pending delivery, one per running function
    XedmObject edm_object; // user, timer, socket and connection events
    XutCb registration;    // message events
    XipcEventFunc function;
    X_PTR argument;
    XipcEventData data;
    XipcLinkSocketDevice device; // a socket event's, freed with it
    bool remove_posted;          // destroyed from another thread: the owner removes the object
    bool object_fired;           // a user event's object fired before that removal
};
