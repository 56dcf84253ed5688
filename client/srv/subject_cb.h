// Subject dispatch, called by the processing of each message.
#pragma once

#include <plexcore/ipc/srvconn.h>

// Offers msg to the subject callbacks whose patterns match its destination (or, when none
// does, to the default subject callbacks). Called with the object's lock held shared; the
// caller's error state is kept.
void ipcSrvConnSubjectDispatch(XipcSrvConn srv, Xmsg msg);
