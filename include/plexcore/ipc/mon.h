/* Monitoring of servers and clients through a server connection (XipcSrvMon...).

   Every server connection has one monitor record, kept in a process-wide table: it holds
   the watches the application recorded (standing requests for status messages, sent to
   the server at once when the connection is full and again at each full open), this
   process's traffic counters and what the monitored side needs to answer the polls and
   watch requests the server forwards about this process. Monitoring is set up for each
   server connection when it is created; the record is made by the first monitoring call
   or open, kept across closes to warm, and forgotten by a complete close or when the
   connection is destroyed.

   The monitor level, the value of option "monitor_level" ("none", "standard" or "all"),
   is process-wide: it is read at set-up and again at every change of the option, and
   decides at each full open whether this process counts its own traffic.

   Polls are one-off questions sent to the server, answered by a result message that the
   application receives like any other; extension fields are values of the application's
   own that an extension poll about this process reports. The XipcMon calls are the same
   calls on the process's default server connection.

   In monitoring the name "@" means all names (clients, subjects or message types) and is
   never given the default subject prefix; every other client and subject name is.

   Threads: once the thread switch is on, every call here may be made from any thread;
   the records are guarded by one lock, and messages built under it are sent after it is
   released. */
#ifndef PLEXCORE_IPC_MON_H
#define PLEXCORE_IPC_MON_H

#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/option.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The monitor record of one server connection (owned by the process-wide table). */
typedef struct XipcSrvMonStruct *XipcSrvMon;

/* Monitor levels, the index of the option's value. */
#define X_IPC_MON_LEVEL_NONE 0
#define X_IPC_MON_LEVEL_STANDARD 1
#define X_IPC_MON_LEVEL_ALL 2

/* Print function of XipcSrvMonPrintWatch, called like printf. */
typedef int (*XipcSrvMonPrintFunc)(X_CONST_STR format, ...);

/* ---- Set-up and the hooks of every server connection */

/* Sets up monitoring for a server connection (its "srv_open" and "srv_close" hooks, once
   however often it is called) and reads the monitor level: TRUE, or FALSE with error 7 for
   a value of "monitor_level" that names no level (the level keeps its previous value,
   "none" before any good read) or the option layer's error. */
X_API X_BOOL XipcSrvMonInit(XipcSrvConn srv);
/* The monitor's "srv_open" hook: makes sure the record exists and, at a full open,
   installs the monitored side's callbacks and sends the recorded watches again. The
   "srv_close" hook: at a close from full, ends the monitored side's callbacks, and at a
   complete close forgets the record. Both report nothing. The XipcCb forms are the
   entry points registered as callbacks; they forward their arguments unchanged. */
X_API void XipcSrvCbMonServerCreate2(X_PTR srv, X_PTR call_data, X_PTR argument);
X_API void XipcSrvCbMonServerDestroy2(X_PTR srv, X_PTR call_data, X_PTR argument);
X_API void XipcCbMonServerCreate(X_PTR srv, X_PTR call_data, X_PTR argument);
X_API void XipcCbMonServerDestroy(X_PTR srv, X_PTR call_data, X_PTR argument);

/* The identity string this process shows the server and the monitors: the value of option
   "monitor_ident", which the option owns (read under the process mutex). FALSE with error 3
   for a NULL out-pointer. XipcMonGetIdentStr is the same call in the default-connection
   family. The setters change the option, with its errors. */
X_API X_BOOL XipcSrvMonGetIdentStr(X_STR *text);
X_API X_BOOL XipcSrvMonSetIdentStr(X_CONST_STR text);
X_API X_BOOL XipcMonGetIdentStr(X_STR *text);
X_API X_BOOL XipcMonSetIdentStr(X_CONST_STR text);

/* ---- Watches. Each setter records the watch (watch 1 on, 0 off) and sends its request
   to "_server" when the connection is full; otherwise the request goes with the next full
   open (which the auto-connect rule may start at once). TRUE whatever the send did; FALSE
   with error 3 for a NULL argument, 7 for a watch other than 0 or 1 (or another value out
   of range), 11 when the watch is already in the requested state; nothing changes when a
   setter fails. The scope of a request is option "monitor_scope": the value at turning on
   for the name watches, the "@" watches and the server congestion watches, the current
   value for the other named watches. Getters: *watch is TRUE when the watch is recorded
   (client and subject names prefixed unless "@"); error 3 for a NULL argument. */
X_API X_BOOL XipcSrvMonProjectNamesSetWatch(XipcSrvConn srv, X_INT4 watch);
X_API X_BOOL XipcSrvMonProjectNamesGetWatch(XipcSrvConn srv, X_INT4 *watch);
X_API X_BOOL XipcSrvMonClientNamesSetWatch(XipcSrvConn srv, X_INT4 watch);
X_API X_BOOL XipcSrvMonClientNamesGetWatch(XipcSrvConn srv, X_INT4 *watch);
X_API X_BOOL XipcSrvMonServerNamesSetWatch(XipcSrvConn srv, X_INT4 watch);
X_API X_BOOL XipcSrvMonServerNamesGetWatch(XipcSrvConn srv, X_INT4 *watch);
X_API X_BOOL XipcSrvMonSubjectNamesSetWatch(XipcSrvConn srv, X_INT4 watch);
X_API X_BOOL XipcSrvMonSubjectNamesGetWatch(XipcSrvConn srv, X_INT4 *watch);
X_API X_BOOL XipcSrvMonServerConnSetWatch(XipcSrvConn srv, X_INT4 watch);
X_API X_BOOL XipcSrvMonServerConnGetWatch(XipcSrvConn srv, X_INT4 *watch);
/* The subject forms also fail with error 7 for a name that is no valid subject. */
X_API X_BOOL XipcSrvMonSubjectSubscribeSetWatch(XipcSrvConn srv, X_CONST_STR subject, X_INT4 watch);
X_API X_BOOL XipcSrvMonSubjectSubscribeGetWatch(XipcSrvConn srv, X_CONST_STR subject,
                                                X_INT4 *watch);
X_API X_BOOL XipcSrvMonClientSubscribeSetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 watch);
X_API X_BOOL XipcSrvMonClientSubscribeGetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 *watch);
X_API X_BOOL XipcSrvMonClientTimeSetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 watch);
X_API X_BOOL XipcSrvMonClientTimeGetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 *watch);
X_API X_BOOL XipcSrvMonClientBufferSetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 watch);
X_API X_BOOL XipcSrvMonClientBufferGetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 *watch);
/* Turning on with a low water below 0 or above the high water: catalog message 214 and
   error 7; turning on again with the same thresholds: error 11, with others: they are
   updated. */
X_API X_BOOL XipcSrvMonClientCongestionSetWatch(XipcSrvConn srv, X_CONST_STR client,
                                                X_INT4 high_water, X_INT4 low_water, X_INT4 watch);
X_API X_BOOL XipcSrvMonClientCongestionGetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 *watch);
/* A message type named "@" stands for every type; names are not checked against the
   known types. */
X_API X_BOOL XipcSrvMonClientMsgRecvSetWatch(XipcSrvConn srv, X_CONST_STR client,
                                             X_CONST_STR msg_type, X_INT4 watch);
X_API X_BOOL XipcSrvMonClientMsgRecvGetWatch(XipcSrvConn srv, X_CONST_STR client,
                                             X_CONST_STR msg_type, X_INT4 *watch);
X_API X_BOOL XipcSrvMonClientMsgSendSetWatch(XipcSrvConn srv, X_CONST_STR client,
                                             X_CONST_STR msg_type, X_INT4 watch);
X_API X_BOOL XipcSrvMonClientMsgSendGetWatch(XipcSrvConn srv, X_CONST_STR client,
                                             X_CONST_STR msg_type, X_INT4 *watch);
/* Server and connected process names are used as given. Turning on with bad thresholds:
   catalog message 215 and error 7; a connected process name holding "*" or "...": catalog
   message 217 and error 7; a second on request is refused with 11, not an update. */
X_API X_BOOL XipcSrvMonServerCongestionSetWatch(XipcSrvConn srv, X_CONST_STR server,
                                                X_CONST_STR conn_name, X_INT4 high_water,
                                                X_INT4 low_water, X_INT4 watch);
X_API X_BOOL XipcSrvMonServerCongestionGetWatch(XipcSrvConn srv, X_CONST_STR server,
                                                X_CONST_STR conn_name, X_INT4 *watch);
/* Calls print once per recorded watch ("Watching ..." lines); with none, catalog message
   50 (info). TRUE, or FALSE with error 3 for a NULL argument. */
X_API X_BOOL XipcSrvMonPrintWatch(XipcSrvConn srv, XipcSrvMonPrintFunc print);

/* ---- The monitored side's poll answers */

/* The select function of the option and message-type listings: TRUE for a name that does
   not begin with "_". */
X_API X_BOOL XipcSrvMonIgnoreHiddenSf(X_CONST_STR name, X_PTR argument);
/* What XipcSrvMonOptionTf appends to: the server connection and the option poll result. */
typedef struct XipcSrvMonOptionPairStruct {
    XipcSrvConn srv;
    Xmsg result;
} XipcSrvMonOptionPair;
/* Appends one option's group (name, type, value, required flag, sorted legal values) to
   the option poll result of pair; a protected option appends nothing. Returns 0 (go on). */
X_API X_INT4 XipcSrvMonOptionTf(XutOption option, XipcSrvMonOptionPair *pair);

/* ---- Polls: one-off questions to the server (destination "_server"), answered by the
   server or, for the client polls, by the polled client's library, with a result message
   that reaches the caller like any other. Each sends its call with the current value of
   option "monitor_scope" as its scope and returns what the send returns (the connection is
   opened, or the warm one used, by the auto-connect rule). Client, subject and server names
   other than "@" are given the default subject prefix; option and message-type names are
   sent as given. FALSE with error 3 for a NULL connection or name, 7 for a subject name
   that is not a valid subject (nothing is sent then), 30, or the send's error. */
X_API X_BOOL XipcSrvMonProjectNamesPoll(XipcSrvConn srv);
X_API X_BOOL XipcSrvMonClientNamesPoll(XipcSrvConn srv);
X_API X_BOOL XipcSrvMonClientNamesNumPoll(XipcSrvConn srv);
X_API X_BOOL XipcSrvMonServerNamesPoll(XipcSrvConn srv);
X_API X_BOOL XipcSrvMonSubjectNamesPoll(XipcSrvConn srv);
X_API X_BOOL XipcSrvMonServerConnPoll(XipcSrvConn srv);
X_API X_BOOL XipcSrvMonSubjectSubscribePoll(XipcSrvConn srv, X_CONST_STR subject);
X_API X_BOOL XipcSrvMonClientSubscribePoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientSubscribeNumPoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientGeneralPoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientInfoPoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientTimePoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientCpuPoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientBufferPoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientCbPoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientMsgTrafficPoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientExtPoll(XipcSrvConn srv, X_CONST_STR client);
X_API X_BOOL XipcSrvMonClientOptionPoll(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR option);
X_API X_BOOL XipcSrvMonClientMsgTypePoll(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR msg_type);
X_API X_BOOL XipcSrvMonClientSubjectPoll(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR subject);
X_API X_BOOL XipcSrvMonServerGeneralPoll(XipcSrvConn srv, X_CONST_STR server);
X_API X_BOOL XipcSrvMonServerTimePoll(XipcSrvConn srv, X_CONST_STR server);
X_API X_BOOL XipcSrvMonServerCpuPoll(XipcSrvConn srv, X_CONST_STR server);
X_API X_BOOL XipcSrvMonServerBufferPoll(XipcSrvConn srv, X_CONST_STR server, X_CONST_STR conn_name);
X_API X_BOOL XipcSrvMonServerOptionPoll(XipcSrvConn srv, X_CONST_STR server, X_CONST_STR option);
X_API X_BOOL XipcSrvMonServerRoutePoll(XipcSrvConn srv, X_CONST_STR origin,
                                       X_CONST_STR destination);
X_API X_BOOL XipcSrvMonServerMsgTrafficPoll(XipcSrvConn srv, X_CONST_STR server,
                                            X_CONST_STR conn_name);

/* ---- Extension fields: named values of the application's own, kept in the connection's
   monitor record (made by the first of these calls when needed) and reported all together
   to an extension poll about this process. A setter updates the field of the name, or adds
   it when there is none, and returns the message layer's result and error (error 3 for a
   NULL connection or name, a field of the name of another type as the update gives it).
   The fields go with a complete close of the connection and survive a close to warm.
   XipcSrvMonExtDelete removes the field of the name: FALSE with error 8 when there is
   none. */
X_API X_BOOL XipcSrvMonExtSetBinary(XipcSrvConn srv, X_CONST_STR name, const void *data,
                                    X_INT4 size);
X_API X_BOOL XipcSrvMonExtSetStr(XipcSrvConn srv, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XipcSrvMonExtSetStrArray(XipcSrvConn srv, X_CONST_STR name, X_CONST_STR const *values,
                                      X_INT4 count);
X_API X_BOOL XipcSrvMonExtSetInt2(XipcSrvConn srv, X_CONST_STR name, X_INT2 value);
X_API X_BOOL XipcSrvMonExtSetInt2Array(XipcSrvConn srv, X_CONST_STR name, const X_INT2 *values,
                                       X_INT4 count);
X_API X_BOOL XipcSrvMonExtSetInt4(XipcSrvConn srv, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XipcSrvMonExtSetInt4Array(XipcSrvConn srv, X_CONST_STR name, const X_INT4 *values,
                                       X_INT4 count);
X_API X_BOOL XipcSrvMonExtSetInt8(XipcSrvConn srv, X_CONST_STR name, X_INT8 value);
X_API X_BOOL XipcSrvMonExtSetInt8Array(XipcSrvConn srv, X_CONST_STR name, const X_INT8 *values,
                                       X_INT4 count);
X_API X_BOOL XipcSrvMonExtSetReal4(XipcSrvConn srv, X_CONST_STR name, X_REAL4 value);
X_API X_BOOL XipcSrvMonExtSetReal4Array(XipcSrvConn srv, X_CONST_STR name, const X_REAL4 *values,
                                        X_INT4 count);
X_API X_BOOL XipcSrvMonExtSetReal8(XipcSrvConn srv, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XipcSrvMonExtSetReal8Array(XipcSrvConn srv, X_CONST_STR name, const X_REAL8 *values,
                                        X_INT4 count);
X_API X_BOOL XipcSrvMonExtSetReal16(XipcSrvConn srv, X_CONST_STR name, X_REAL16 value);
X_API X_BOOL XipcSrvMonExtSetReal16Array(XipcSrvConn srv, X_CONST_STR name, const X_REAL16 *values,
                                         X_INT4 count);
X_API X_BOOL XipcSrvMonExtSetUtf8(XipcSrvConn srv, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XipcSrvMonExtSetUtf8Array(XipcSrvConn srv, X_CONST_STR name, X_CONST_STR const *values,
                                       X_INT4 count);
X_API X_BOOL XipcSrvMonExtSetBool(XipcSrvConn srv, X_CONST_STR name, X_BOOL value);
X_API X_BOOL XipcSrvMonExtSetBoolArray(XipcSrvConn srv, X_CONST_STR name, const X_BOOL *values,
                                       X_INT4 count);
X_API X_BOOL XipcSrvMonExtDelete(XipcSrvConn srv, X_CONST_STR name);

/* ---- The default-connection family (XipcMon...): each call applies the XipcSrvMon call
   of the same name to the process's default server connection (XipcSrvGetSrv, which makes
   it when missing without opening it), with that call's result and errors. XipcMonInit
   sets up monitoring of the default connection; XipcMonIgnoreHiddenSf, XipcMonOptionTf and
   the identity calls take no connection and forward their arguments as they are. */
X_API X_BOOL XipcMonInit(void);
X_API X_BOOL XipcMonIgnoreHiddenSf(X_CONST_STR name, X_PTR argument);
X_API X_INT4 XipcMonOptionTf(XutOption option, XipcSrvMonOptionPair *pair);
X_API X_BOOL XipcMonPrintWatch(XipcSrvMonPrintFunc print);
X_API X_BOOL XipcMonProjectNamesGetWatch(X_INT4 *watch);
X_API X_BOOL XipcMonProjectNamesSetWatch(X_INT4 watch);
X_API X_BOOL XipcMonClientNamesGetWatch(X_INT4 *watch);
X_API X_BOOL XipcMonClientNamesSetWatch(X_INT4 watch);
X_API X_BOOL XipcMonServerNamesGetWatch(X_INT4 *watch);
X_API X_BOOL XipcMonServerNamesSetWatch(X_INT4 watch);
X_API X_BOOL XipcMonSubjectNamesGetWatch(X_INT4 *watch);
X_API X_BOOL XipcMonSubjectNamesSetWatch(X_INT4 watch);
X_API X_BOOL XipcMonSubjectSubscribeGetWatch(X_CONST_STR subject, X_INT4 *watch);
X_API X_BOOL XipcMonSubjectSubscribeSetWatch(X_CONST_STR subject, X_INT4 watch);
X_API X_BOOL XipcMonClientSubscribeGetWatch(X_CONST_STR client, X_INT4 *watch);
X_API X_BOOL XipcMonClientSubscribeSetWatch(X_CONST_STR client, X_INT4 watch);
X_API X_BOOL XipcMonClientTimeGetWatch(X_CONST_STR client, X_INT4 *watch);
X_API X_BOOL XipcMonClientTimeSetWatch(X_CONST_STR client, X_INT4 watch);
X_API X_BOOL XipcMonClientCongestionGetWatch(X_CONST_STR client, X_INT4 *watch);
X_API X_BOOL XipcMonClientCongestionSetWatch(X_CONST_STR client, X_INT4 high_water,
                                             X_INT4 low_water, X_INT4 watch);
X_API X_BOOL XipcMonClientBufferGetWatch(X_CONST_STR client, X_INT4 *watch);
X_API X_BOOL XipcMonClientBufferSetWatch(X_CONST_STR client, X_INT4 watch);
X_API X_BOOL XipcMonClientMsgRecvGetWatch(X_CONST_STR client, X_CONST_STR msg_type, X_INT4 *watch);
X_API X_BOOL XipcMonClientMsgRecvSetWatch(X_CONST_STR client, X_CONST_STR msg_type, X_INT4 watch);
X_API X_BOOL XipcMonClientMsgSendGetWatch(X_CONST_STR client, X_CONST_STR msg_type, X_INT4 *watch);
X_API X_BOOL XipcMonClientMsgSendSetWatch(X_CONST_STR client, X_CONST_STR msg_type, X_INT4 watch);
X_API X_BOOL XipcMonServerConnGetWatch(X_INT4 *watch);
X_API X_BOOL XipcMonServerConnSetWatch(X_INT4 watch);
X_API X_BOOL XipcMonServerCongestionGetWatch(X_CONST_STR server, X_CONST_STR conn_name,
                                             X_INT4 *watch);
X_API X_BOOL XipcMonServerCongestionSetWatch(X_CONST_STR server, X_CONST_STR conn_name,
                                             X_INT4 high_water, X_INT4 low_water, X_INT4 watch);
X_API X_BOOL XipcMonProjectNamesPoll(void);
X_API X_BOOL XipcMonClientNamesPoll(void);
X_API X_BOOL XipcMonClientNamesNumPoll(void);
X_API X_BOOL XipcMonServerNamesPoll(void);
X_API X_BOOL XipcMonSubjectNamesPoll(void);
X_API X_BOOL XipcMonSubjectSubscribePoll(X_CONST_STR subject);
X_API X_BOOL XipcMonClientSubscribePoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientSubscribeNumPoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientGeneralPoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientInfoPoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientTimePoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientCpuPoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientBufferPoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientOptionPoll(X_CONST_STR client, X_CONST_STR option);
X_API X_BOOL XipcMonClientMsgTypePoll(X_CONST_STR client, X_CONST_STR msg_type);
X_API X_BOOL XipcMonClientCbPoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientMsgTrafficPoll(X_CONST_STR client);
X_API X_BOOL XipcMonClientSubjectPoll(X_CONST_STR client, X_CONST_STR subject);
X_API X_BOOL XipcMonServerGeneralPoll(X_CONST_STR server);
X_API X_BOOL XipcMonServerTimePoll(X_CONST_STR server);
X_API X_BOOL XipcMonServerCpuPoll(X_CONST_STR server);
X_API X_BOOL XipcMonServerBufferPoll(X_CONST_STR server, X_CONST_STR conn_name);
X_API X_BOOL XipcMonServerOptionPoll(X_CONST_STR server, X_CONST_STR option);
X_API X_BOOL XipcMonServerConnPoll(void);
X_API X_BOOL XipcMonServerRoutePoll(X_CONST_STR origin, X_CONST_STR destination);
X_API X_BOOL XipcMonServerMsgTrafficPoll(X_CONST_STR server, X_CONST_STR conn_name);
X_API X_BOOL XipcMonClientExtPoll(X_CONST_STR client);
X_API X_BOOL XipcMonExtSetBinary(X_CONST_STR name, const void *data, X_INT4 size);
X_API X_BOOL XipcMonExtSetStr(X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XipcMonExtSetStrArray(X_CONST_STR name, X_CONST_STR const *values, X_INT4 count);
X_API X_BOOL XipcMonExtSetInt2(X_CONST_STR name, X_INT2 value);
X_API X_BOOL XipcMonExtSetInt2Array(X_CONST_STR name, const X_INT2 *values, X_INT4 count);
X_API X_BOOL XipcMonExtSetInt4(X_CONST_STR name, X_INT4 value);
X_API X_BOOL XipcMonExtSetInt4Array(X_CONST_STR name, const X_INT4 *values, X_INT4 count);
X_API X_BOOL XipcMonExtSetInt8(X_CONST_STR name, X_INT8 value);
X_API X_BOOL XipcMonExtSetInt8Array(X_CONST_STR name, const X_INT8 *values, X_INT4 count);
X_API X_BOOL XipcMonExtSetReal4(X_CONST_STR name, X_REAL4 value);
X_API X_BOOL XipcMonExtSetReal4Array(X_CONST_STR name, const X_REAL4 *values, X_INT4 count);
X_API X_BOOL XipcMonExtSetReal8(X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XipcMonExtSetReal8Array(X_CONST_STR name, const X_REAL8 *values, X_INT4 count);
X_API X_BOOL XipcMonExtSetReal16(X_CONST_STR name, X_REAL16 value);
X_API X_BOOL XipcMonExtSetReal16Array(X_CONST_STR name, const X_REAL16 *values, X_INT4 count);
X_API X_BOOL XipcMonExtSetUtf8(X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XipcMonExtSetUtf8Array(X_CONST_STR name, X_CONST_STR const *values, X_INT4 count);
X_API X_BOOL XipcMonExtSetBool(X_CONST_STR name, X_BOOL value);
X_API X_BOOL XipcMonExtSetBoolArray(X_CONST_STR name, const X_BOOL *values, X_INT4 count);
X_API X_BOOL XipcMonExtDelete(X_CONST_STR name);

X_END_DECLS

#endif
