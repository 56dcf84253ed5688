/* Links: the built-in link drivers and the socket operations.

   The library carries five drivers, registered when the link registry is first used:
   local, tcp, decnet, sna and udp_broadcast. Their init calls are exported so that an
   application can see what registers them; calling one again changes nothing. The socket
   operations serve the socket drivers and may be used by a plug-in's own driver record.

   In this release the drivers are registered with their records and default definitions,
   but their device operations (the socket operations below, and the create, connect and
   property operations of tcp, local, decnet and sna) are not yet available and fail with
   X_ERR_UNSUPPORTED; udp_broadcast links are never created and fail with
   X_ERR_TYPE_INVALID. None of the calls keeps state of its own. */
#ifndef PLEXCORE_CONN_LINKDRIVERS_H
#define PLEXCORE_CONN_LINKDRIVERS_H

#include <plexcore/conn/link.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Register one built-in driver with its optional operations and default definitions;
   FALSE with the error of the step that failed (X_ERR_ALREADY_EXISTS once registered). */
X_API X_BOOL XipcLinkDriverLocalInit(void);
X_API X_BOOL XipcLinkDriverTcpInit(void);
X_API X_BOOL XipcLinkDriverDecnetInit(void);
X_API X_BOOL XipcLinkDriverSnaInit(void);
X_API X_BOOL XipcLinkDriverUdpBroadcastInit(void);

/* The driver operations of socket links (see link.h for each); they do not check their
   arguments. Not yet available: each fails with X_ERR_UNSUPPORTED. */
X_API X_BOOL XipcLinkSocketAcceptClient(XipcLink server, XipcLink link);
X_API X_BOOL XipcLinkSocketDestroy(XipcLink link);
X_API X_BOOL XipcLinkSocketCheck(XipcLink link, X_INT4 mode, X_REAL8 timeout);
X_API X_INT4 XipcLinkSocketSend(XipcLink link, const void *buffer, X_INT4 length);
X_API X_INT4 XipcLinkSocketRecv(XipcLink link, void *buffer, X_INT4 length);
X_API X_BOOL XipcLinkSocketSetBlockMode(XipcLink link, X_INT4 mode);
X_API X_BOOL XipcLinkSocketGetMultiplexSource(XipcLink link, uintptr_t *source);
X_API X_BOOL XipcWinLinkSocketSetMultiplex(XipcLink link, X_PTR device, X_INT4 mode, X_PTR window,
                                           X_BOOL enable, X_UINT4 window_message);

X_END_DECLS

#endif
