/* Proxy links: ready-made link driver operations for drivers that reach their
   destination through a proxy server.

   The library registers no proxy driver of its own. A loadable link driver for a proxy
   protocol builds its record from these operations and adds its own negotiation with the
   proxy (as its handshake or around its connect operations). A proxy link connects to the
   host and port of options "proxy_host" and "proxy_port"; the destination its link name
   gives travels to the driver in the proxy device. Each proxy link owns an inner link, an
   ordinary link of a socket driver that carries the bytes; the inner link is registered
   nowhere and lives from a successful connect begin until the proxy link's destroy.
   Threads: a proxy link is used as any link, by one thread at a time. */
#ifndef PLEXCORE_CONN_LINKPROXY_H
#define PLEXCORE_CONN_LINKPROXY_H

#include <plexcore/conn/link.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The device of a proxy link (XipcLinkGetDevice). Its first two fields have the shape of
   a socket device's, so that the inner socket driver's readiness registration works on
   the proxy device itself. The texts are the device's own copies. */
typedef struct XipcLinkProxyDeviceStruct {
    int socket;                /* the inner link's multiplex source, -1 once it is gone */
    X_UINT4 async_select_mask; /* the readiness events last registered, 0 at creation */
    XipcLink inner;            /* the link to the proxy, owned by the device */
    X_STR proxy_host;          /* option "proxy_host" at the connect begin */
    X_STR proxy_port;          /* option "proxy_port" at the connect begin */
    X_STR dest_node;           /* the destination node */
    X_STR dest_addr;           /* the destination address as the inner name gives it */
    X_PTR reserved;            /* 0; for the driver */
} XipcLinkProxyDeviceRec;
typedef XipcLinkProxyDeviceRec *XipcLinkProxyDevice;

/* Servers and accepted links do not go through a proxy: FALSE with X_ERR_UNSUPPORTED. */
X_API X_BOOL XipcLinkProxyCreateServer(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_API X_BOOL XipcLinkProxyAcceptClient(XipcLink server, XipcLink link);
/* Starts the connect to the proxy for the destination node and address: an address
   "protocol.rest" gives the inner link name "protocol:node:rest", any other
   "tcp:node:address"; the inner link's driver begins a connect to the proxy host and
   port, and the proxy device becomes the link's device. TRUE, or FALSE with
   X_ERR_VALUE_UNKNOWN (option "proxy_host" or "proxy_port" without a value, before any
   socket is made), the name splitter's error, X_ERR_NO_MEMORY or the inner driver's
   (X_ERR_UNSUPPORTED for a driver that cannot begin a connect); nothing stays made. */
X_API X_BOOL XipcLinkProxyConnectBegin(XipcLink link, X_CONST_STR node, X_CONST_STR address);
/* The link driver's own connect begin, then its connect complete within option
   "socket_connect_timeout"; a failed completion closes and frees the device. TRUE, or
   FALSE with the failed step's error. */
X_API X_BOOL XipcLinkProxyCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address);
/* The inner driver's connect complete, check, send, recv, send_queued, multiplex source
   and ioctl on the inner link (not through its filter table): their results and errors.
   May not be called on a link without a proxy device. */
X_API X_BOOL XipcLinkProxyConnectComplete(XipcLink link, X_REAL8 timeout);
X_API X_BOOL XipcLinkProxyCheck(XipcLink link, X_INT4 mode, X_REAL8 timeout);
X_API X_INT4 XipcLinkProxySend(XipcLink link, const void *buffer, X_INT4 length);
X_API X_INT4 XipcLinkProxyRecv(XipcLink link, void *buffer, X_INT4 length);
X_API X_BOOL XipcLinkProxySendQueued(XipcLink link);
X_API X_BOOL XipcLinkProxyGetMultiplexSource(XipcLink link, uintptr_t *source);
X_API X_BOOL XipcLinkProxyIoctl(XipcLink link, X_INT4 operation, X_PTR argument);
/* The inner driver's block mode change; on success the proxy link takes the mode too. */
X_API X_BOOL XipcLinkProxySetBlockMode(XipcLink link, X_INT4 mode);
/* Makes the proxy link non-blocking, then registers readiness through the inner driver
   with the device given (the proxy device); X_ERR_UNSUPPORTED when the inner driver has
   no readiness registration, else its result. */
X_API X_BOOL XipcLinkProxySetMultiplex(XipcLink link, X_PTR device, X_INT4 mode, X_PTR window,
                                       X_BOOL enable, X_UINT4 window_message);
/* Closes the inner link through its driver, then frees the proxy device with the inner
   link; the inner destroy's result. The link's device is NULL afterwards. */
X_API X_BOOL XipcLinkProxyDestroy(XipcLink link);

X_END_DECLS

#endif
