// The subscription table of a server connection: one entry per subscribed subject.
#pragma once

#include <plexcore/ipc/srvconn.h>
#include <plexcore/xtypes.h>

// One subscription, owned by the table it is stored in: the record callers see.
using ipcSrvConnSubscription = XipcSrvConnSubscription;

// A new entry of a copy of name; NULL with error 30.
ipcSrvConnSubscription *ipcSrvConnSubscriptionCreate(X_CONST_STR name, X_INT4 lb_flag);
void ipcSrvConnSubscriptionDestroy(ipcSrvConnSubscription *entry);
// Adds {name, lb_flag} to the table, which must lack the name; FALSE with the error (30).
// Under the subscription mutex.
X_BOOL ipcSrvConnSubscriptionAdd(XipcSrvConn srv, X_CONST_STR name, X_INT4 lb_flag);

// Adds the object's unique subject with load balancing on when the table lacks it; TRUE, or
// FALSE with the error of the unique subject or the table. Takes the subscription mutex.
X_BOOL ipcSrvConnSubscribeUnique(XipcSrvConn srv);
// Removes and frees every entry, under the subscription mutex.
void ipcSrvConnSubscriptionsClear(XipcSrvConn srv);
