/* Cache client: requests to the cache service and the message types of its protocol.

   The cache service is a process outside the library that keeps the last messages
   published to subjects and answers requests for them. Its twenty message types are
   created once per process, under the process mutex, by the first server connection or
   the first call below; they live for the rest of the process. A request goes to the
   destination given or, without one, to every cache group of option "cache_group_names"
   with the load-balancing mode of option "cache_lb_mode" (both from the connection's
   named option table when it has a name). The messages of a response are processed
   through the server connection as if they had just arrived. The calls run in the
   caller's thread under the server connection's own locks. */
#ifndef PLEXCORE_IPC_CACHE_H
#define PLEXCORE_IPC_CACHE_H

#include <plexcore/ipc/srvconn.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Numbers of the cache message types. */
#define X_MT_CACHE_RESPONSE (-10050)
#define X_MT_CACHE_REQUEST (-10051)
#define X_MT_CACHE_START (-10052)
#define X_MT_CACHE_STOP (-10053)
#define X_MT_CACHE_GMD_ACK (-10054)
#define X_MT_CACHE_GMD_START (-10055)
#define X_MT_CACHE_GMD_STOP (-10056)
#define X_MT_CACHE_GMD_FLUSH (-10057)
#define X_MT_CACHE_SYNCH_RESPONSE (-10058)
#define X_MT_CACHE_SYNCH_REQUEST (-10059)
#define X_MT_CACHE_RATES_RESULTS (-10060)
#define X_MT_CACHE_RATES_POLL (-10061)
#define X_MT_CACHE_TOTALS_RESULT (-10062)
#define X_MT_CACHE_TOTALS_POLL (-10063)
#define X_MT_CACHE_EVENT (-10064)
#define X_MT_CACHE_REQUEST_EVENTS (-10065)
#define X_MT_CACHE_LV_RESPONSE (-10066)
#define X_MT_CACHE_LV_REQUEST (-10067)
#define X_MT_CACHE_REQUEST_NO_RESP (-10068)
#define X_MT_CACHE_REQUEST_NO_RESP_LV (-10069)

/* Creates the twenty cache message types unless this process has; TRUE. A type whose name
   or number is taken already is left as it is. FALSE with error 30 when memory is refused,
   and then none of the types this call made stays. */
X_API X_BOOL XipcSrvCacheCreateUdms(void);
/* The cache message types for a server connection (XipcSrvConnCacheInitLV ignores its
   second argument): TRUE, or FALSE with error 3 for a NULL connection or
   XipcSrvCacheCreateUdms's error (reported with catalog message 188). */
X_API X_BOOL XipcSrvConnCacheInit(XipcSrvConn srv);
X_API X_BOOL XipcSrvConnCacheInitLV(XipcSrvConn srv, X_PTR ignored);

/* Sends one cache request for subject, of the last value (last_value non-zero: the subject
   only) or of num_msgs messages no older than delta_time seconds, to dest ("cache_request"
   or "cache_lv_request", not sent while "server_msg_send" is FALSE) or without dest to
   each cache group (with more than one group the "no_resp" forms, sent whatever
   "server_msg_send" says); waits for nothing. TRUE, or FALSE with error 3 for a NULL
   connection or subject, the option's error when the groups cannot be read, or the
   error of a send to a group. XipcSrvConnCacheRequestMsg ignores its timeout. */
X_API X_BOOL XipcSrvConnCacheSendRequest(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR dest,
                                         X_INT4 last_value, X_INT4 num_msgs, X_REAL8 delta_time);
X_API X_BOOL XipcSrvConnCacheRequestMsg(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR dest,
                                        X_INT4 last_value, X_INT4 num_msgs, X_REAL8 delta_time,
                                        X_REAL8 timeout);
/* Ask for the last value or the recent messages of subject, wait "cache_request_timeout"
   seconds for the response ("cache_lv_response", "cache_response"), discard further
   responses already there and process each message of the first one through the
   connection (XipcSrvConnMsgProcess). TRUE when the response was read to its end; FALSE
   with the request's error, the wait's, or the error that ended the reading. */
X_API X_BOOL XipcSrvConnCacheRequestLastValue(XipcSrvConn srv, X_CONST_STR subject,
                                              X_CONST_STR dest, X_PTR ignored);
X_API X_BOOL XipcSrvConnCacheRequestMsgs(XipcSrvConn srv, X_CONST_STR subject, X_INT4 num_msgs,
                                         X_REAL8 delta_time, X_CONST_STR dest);
/* Ask the cache at dest to start caching subject (its last num_msgs messages, delta_time)
   or to stop ("cache_start", "cache_stop", not sent while "server_msg_send" is FALSE): the
   write's result, or FALSE with error 3 for a NULL argument. */
X_API X_BOOL XipcSrvConnCacheRequestStart(XipcSrvConn srv, X_CONST_STR subject, X_INT4 num_msgs,
                                          X_REAL8 delta_time, X_CONST_STR dest);
X_API X_BOOL XipcSrvConnCacheRequestStop(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR dest);
/* Asks the cache at dest to drop the guaranteed messages of subject from sender
   ("cache_gmd_flush"; "__ALL_ENTRY" in one of the two stands for all): the write's result,
   or FALSE with error 3 for a NULL argument, 7 when both are "__ALL_ENTRY" (any case). */
X_API X_BOOL XipcSrvConnCacheGMDFlush(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR sender,
                                      X_CONST_STR dest);
/* Guaranteed-delivery coordination with the cache at dest. Init registers a read callback
   that passes every "gmd_ack" read from the connection on to dest as "cache_gmd_ack" (on
   the default server connection), then sends "cache_gmd_start" with option
   "unique_subject"; Finish removes that callback (FALSE with its error when the init with
   this destination text is not in place) and sends "cache_gmd_stop". The write's result,
   or FALSE with error 3 for a NULL argument. */
X_API X_BOOL XipcSrvConnCacheGMDInit(XipcSrvConn srv, X_CONST_STR dest);
X_API X_BOOL XipcSrvConnCacheGMDFinish(XipcSrvConn srv, X_CONST_STR dest);

/* The calls above on the default server connection (made when missing, XipcSrvGetSrv):
   their results and errors. XipcRequestMsgFromCache is XipcSrvCacheSendRequest and
   ignores its last two arguments. */
X_API X_BOOL XipcSrvCacheInit(void);
X_API X_BOOL XipcSrvCacheInitLV(X_PTR ignored);
X_API X_BOOL XipcSrvCacheSendRequest(X_CONST_STR subject, X_CONST_STR dest, X_INT4 last_value,
                                     X_INT4 num_msgs, X_REAL8 delta_time);
X_API X_BOOL XipcRequestMsgFromCache(X_CONST_STR subject, X_CONST_STR dest, X_INT4 last_value,
                                     X_INT4 num_msgs, X_REAL8 delta_time, X_PTR ignored,
                                     X_PTR ignored_too);
X_API X_BOOL XipcSrvCacheRequestLastValue(X_CONST_STR subject, X_CONST_STR dest, X_PTR ignored);
X_API X_BOOL XipcSrvCacheRequestMsgs(X_CONST_STR subject, X_INT4 num_msgs, X_REAL8 delta_time,
                                     X_CONST_STR dest);
X_API X_BOOL XipcSrvCacheRequestStart(X_CONST_STR subject, X_INT4 num_msgs, X_REAL8 delta_time,
                                      X_CONST_STR dest);
X_API X_BOOL XipcSrvCacheRequestStop(X_CONST_STR subject, X_CONST_STR dest);
X_API X_BOOL XipcSrvCacheGMDInit(X_CONST_STR dest);
X_API X_BOOL XipcSrvCacheGMDFinish(X_CONST_STR dest);
X_API X_BOOL XipcSrvCacheGMDFlush(X_CONST_STR subject, X_CONST_STR sender, X_CONST_STR dest);

X_END_DECLS

#endif
