/* Thread switch and connection facade (XipcInitThreads, XipcConn...).

   XipcInitThreads switches the whole library into thread-safe mode once, for the rest of
   the process: before it no layer takes a lock and objects made then have none; after it
   every layer locks what threads share. Make the switch before any connection exists and
   before a second thread uses the library. XipcCbConnProcessGmdFailure and
   XipcCbConnProcessKeepAliveCall hold the process callbacks of "gmd_failure" and
   "keep_alive_call" that applications register on connections of their own: the library
   fills each with the connection layer's default handler when it is still NULL, so an
   application may store its own handler there before it creates the first connection. */
#ifndef PLEXCORE_IPC_CONN_H
#define PLEXCORE_IPC_CONN_H

#include <plexcore/conn/conn.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The handlers of "gmd_failure" and "keep_alive_call"; NULL until XipcConnInit. */
X_API extern XutCbFunc XipcCbConnProcessGmdFailure;
X_API extern XutCbFunc XipcCbConnProcessKeepAliveCall;

/* Switches the utility, message, link, subject, connection and event dispatch layers and
   the default server connection into thread mode, then sets the flag XipcThreadEnabled
   reports; TRUE, also when switched before. Once any connection was made it is the
   connection layer's fatal error. FALSE with that layer's error when a step fails (the
   fatal path returned, or error 30 for refused memory); calling again resumes. */
X_API X_BOOL XipcInitThreads(void);
/* TRUE once XipcInitThreads has completed, else FALSE. */
X_API X_BOOL XipcThreadEnabled(void);
/* Fills each of the two handler variables that is still NULL with the connection layer's
   default handler; an application's value stays. */
X_API void XipcConnInit(void);

/* A new connection without link, as XconnCreate (NULL with its error). First fills the
   handler variables while XipcCbConnProcessGmdFailure is NULL, and when the environment
   variable CONN_INIT_THREADS is set (any value) makes the thread switch before the
   connection exists. The caller destroys the connection (XipcConnDestroy). */
X_API Xconn XipcConnCreate(void);
/* XconnFlush's result; afterwards, whatever the flush gave, a connection that is not NULL
   has its write-buffer-change callbacks called with no message and 0. */
X_API X_BOOL XipcConnFlush(Xconn conn);
/* XipcConnMsgWriteVa with the variable arguments (pairs of field type and value ended by
   0): the send's result, or FALSE with X_ERR_NULL_POINTER or the filling's error. */
X_API X_BOOL XipcConnMsgWrite(Xconn conn, XmsgMt mt, ...);

X_END_DECLS

#endif
