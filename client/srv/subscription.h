// The subscription table of a server connection: one entry per subscribed subject.
#pragma once

#include <plexcore/ipc/srvconn.h>
#include <plexcore/xtypes.h>

// One subscription, owned by the table it is stored in.
struct ipcSrvConnSubscription {
    X_STR name;     // the subject the entry is keyed by
    X_INT4 lb_flag; // load balancing on (1) or off (0), sent with it to the server
};

// A new entry of a copy of name; NULL with error 30.
ipcSrvConnSubscription *ipcSrvConnSubscriptionCreate(X_CONST_STR name, X_INT4 lb_flag);
void ipcSrvConnSubscriptionDestroy(ipcSrvConnSubscription *entry);

// Adds the object's unique subject with load balancing on when the table lacks it; TRUE, or
// FALSE with the error of the unique subject or the table. Takes the subscription mutex.
X_BOOL ipcSrvConnSubscribeUnique(XipcSrvConn srv);
// Removes and frees every entry, under the subscription mutex.
void ipcSrvConnSubscriptionsClear(XipcSrvConn srv);
