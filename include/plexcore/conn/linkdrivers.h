/* Links: the built-in link drivers and the socket operations.

   The library carries five drivers, registered when the link registry is first used:
   local, tcp, decnet, sna and udp_broadcast. Their init calls are exported so that an
   application can see what registers them; calling one again changes nothing. The socket
   operations serve the socket drivers and may be used by a plug-in's own driver record.

   The tcp driver serves listening, connected and connecting links over IPv4. local and
   decnet links cannot be made on this platform (X_ERR_UNSUPPORTED and X_ERR_SOCKET);
   udp_broadcast links are never created (X_ERR_TYPE_INVALID); sna links fail until the
   SNA link is available. A socket device belongs to its link; the calls keep no other
   state and hold no locks, so a link's owner serialises their use. */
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

/* The device of a socket link. It begins with its descriptor, an int, so that a pointer
   to a device may serve as the source of a socket event. */
typedef struct XipcLinkSocketDeviceStruct *XipcLinkSocketDevice;

/* A new socket device for the socket, with its address properties ("link.addr",
   "link.peer_addr" when the socket can report them, "BROADCAST" false); TRUE, or FALSE
   with X_ERR_NULL_POINTER or X_ERR_NO_MEMORY. The device does not own a closed socket:
   XipcLinkSocketDestroy closes it. */
X_API X_BOOL XipcLinkSocketDeviceCreate(X_INT4 socket, XipcLinkSocketDevice *device);
/* Frees the device with its properties (not its socket) and sets *device to NULL; TRUE,
   or FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XipcLinkSocketDeviceDestroy(XipcLinkSocketDevice *device);

/* The driver operations of socket links (see link.h for each); they do not check their
   arguments. Send and recv give X_ERR_WOULD_BLOCK, X_ERR_END_OF_FILE (peer closed or
   reset), X_ERR_INTERRUPTED after XutInterruptIncr, else X_ERR_SOCKET. The readiness
   registration takes a window of the event managers and may be given a NULL link, then
   only registering the device's socket; it fails with X_ERR_SOCKET (10022 for a stale
   window). */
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
