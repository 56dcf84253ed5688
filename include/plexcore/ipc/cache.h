/* Cache client: the message types of the cache protocol.

   The cache service is a process outside the library that keeps the last messages
   published to subjects and answers requests for them. Its twenty message types are
   created once per process, under the process mutex, by the first server connection or
   the first call below; they live for the rest of the process. */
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

X_END_DECLS

#endif
