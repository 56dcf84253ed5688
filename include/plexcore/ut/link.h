/* Utility foundation: low-level links and drivers.
 *
 * A link (XutLink) is one byte-stream endpoint: a listening server, a client, or an
 * accepted connection, driven by a named driver (XutLinkDriver), a table of thirteen
 * operations. Links offer synchronous calls (check, connect, receive, send, block mode)
 * and overlapped ones: accept, connect, receive and send start on a multiplexer (mux.h)
 * and finish as link events that XutMuxEventNext returns. The application owns its links
 * and destroys each with XutLinkDestroy, never while an overlapped operation of it is
 * outstanding. A link is used by one thread at a time; its completions go to whichever
 * thread waits on its multiplexer. Drivers live in one process-wide registry, built on
 * first use with the built-in "local" and "tcp" drivers; it is safe across threads. */
#ifndef PLEXCORE_UT_LINK_H
#define PLEXCORE_UT_LINK_H

#include <plexcore/ut/mux.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutLinkDriverStruct *XutLinkDriver;

/* The device of the built-in drivers' links: the socket, -1 for none. */
typedef struct XutLinkSocketDeviceStruct {
    X_INT4 socket;
} XutLinkSocketDevice;

/* The thirteen driver operations. Truth values: 1 on success, 0 with the error number
   set; recv and send: a byte count, or -1. */
typedef X_BOOL (*XutLinkCreateServerFunc)(XutLink link);
typedef X_BOOL (*XutLinkCreateClientFunc)(XutLink link);
typedef X_BOOL (*XutLinkAcceptClientFunc)(XutLink server, XutLink link);
typedef X_BOOL (*XutLinkDestroyFunc)(XutLink link);
typedef X_BOOL (*XutLinkCheckFunc)(XutLink link, X_INT4 mode, X_REAL8 timeout);
typedef X_BOOL (*XutLinkConnectFunc)(XutLink link, X_REAL8 timeout);
typedef X_INT4 (*XutLinkRecvFunc)(XutLink link, X_PTR buffer, X_INT4 length);
typedef X_INT4 (*XutLinkSendFunc)(XutLink link, X_PTR buffer, X_INT4 length);
typedef X_BOOL (*XutLinkSetBlockModeFunc)(XutLink link, X_INT4 mode);
typedef X_BOOL (*XutLinkPostAcceptFunc)(XutLink link, XutMux mux, XutEvent event);
typedef X_BOOL (*XutLinkPostConnectFunc)(XutLink link, XutMux mux, XutEvent event);
typedef X_BOOL (*XutLinkPostRecvFunc)(XutLink link, XutMux mux, XutEvent event);
typedef X_BOOL (*XutLinkPostSendFunc)(XutLink link, XutMux mux, XutEvent event);

/* Called by XutLinkDriverTraverse as function(name, driver, argument); non-zero stops. */
typedef X_INT4 (*XutLinkDriverTraverseFunc)(X_CONST_STR name, XutLinkDriver driver, X_PTR argument);

/* ---- Links */

/* A listening link of the named driver on node and address (NULL: ""); for tcp an empty
   address lets the system choose the port, which becomes the address. NULL with 3, 8
   (no such driver), 30 or the driver's error. Freed by XutLinkDestroy. */
X_API XutLink XutLinkCreateServer(X_CONST_STR driver, X_CONST_STR node, X_CONST_STR address);
/* A client link, not yet connected (XutLinkConnect, XutLinkPostConnect). NULL with 3, 8,
   30 or the driver's error. */
X_API XutLink XutLinkCreateClient(X_CONST_STR driver, X_CONST_STR node, X_CONST_STR address);
/* The next connection of a server link, waiting as its block mode says. NULL with 3, 30
   or the driver's error. */
X_API XutLink XutLinkAcceptClient(XutLink server);
/* Frees the link whatever its driver's destroy returns, and returns that. 0 with 3. Not
   while an overlapped operation of the link is outstanding. */
X_API X_BOOL XutLinkDestroy(XutLink link);
/* Waits for the link to be readable (mode 0) or writable (1) for timeout seconds (-1.0
   for ever, 0.0 once). 1, or 0 with 3, 7 or 9. */
X_API X_BOOL XutLinkCheck(XutLink link, X_INT4 mode, X_REAL8 timeout);
/* Connects a client link. 1, or 0 with 3, 6 (holds an open socket), 7 or the driver's
   error. */
X_API X_BOOL XutLinkConnect(XutLink link, X_REAL8 timeout);
/* Receive and send: the bytes moved (0 for length 0), or -1 with 3, 4 (negative length),
   10 (end of file or reset), 16 (a counted interrupt), 25 (would block) or 29. */
X_API X_INT4 XutLinkRecv(XutLink link, X_PTR buffer, X_INT4 length);
X_API X_INT4 XutLinkSend(XutLink link, X_PTR buffer, X_INT4 length);
/* Receives until length bytes came or a receive fails: the total, -1 only when the first
   receive failed (3, 4 for length below 1, or as XutLinkRecv). XutLinkRecvTimeout waits
   up to timeout seconds before each receive (9 when it runs out). */
X_API X_INT4 XutLinkRecvAll(XutLink link, X_PTR buffer, X_INT4 length);
X_API X_INT4 XutLinkRecvTimeout(XutLink link, X_PTR buffer, X_INT4 length, X_REAL8 timeout);
/* Starts an overlapped accept, connect, receive (into the free space after the buffer's
   size) or send (from its read position to its size) on the mux; the link event arrives
   through XutMuxEventNext and is the caller's to destroy or repost. NULL with 3, 33 (the
   link is on another mux), 6 (connect: holds an open socket), 30, or the driver's
   error; no event is made then. The buffer must outlive the operation. */
X_API XutEvent XutLinkPostAccept(XutLink link, XutMux mux, XutEventHandler handler, X_PTR argument);
X_API XutEvent XutLinkPostConnect(XutLink link, XutMux mux, XutEventHandler handler,
                                  X_PTR argument);
X_API XutEvent XutLinkPostRecv(XutLink link, XutMux mux, XutBuf buffer, XutEventHandler handler,
                               X_PTR argument);
X_API XutEvent XutLinkPostSend(XutLink link, XutMux mux, XutBuf buffer, XutEventHandler handler,
                               X_PTR argument);
/* The post operation of a driver that cannot do one: 0 with 31 (3 for a NULL argument). */
X_API X_BOOL XutLinkPostUnsupported(XutLink link, XutMux mux, XutEvent event);
/* The driver's name, node and address (each out-pointer may be NULL); the texts are the
   link's. 1, or 0 with 3. */
X_API X_BOOL XutLinkGetAddress(XutLink link, X_CONST_STR *driver, X_CONST_STR *node,
                               X_CONST_STR *address);
/* Block mode: 0 non-blocking, 1 blocking, as last set. Set: 1, or 0 with 3, 7 or the
   driver's error. */
X_API X_BOOL XutLinkGetBlockMode(XutLink link, X_INT4 *mode);
X_API X_BOOL XutLinkSetBlockMode(XutLink link, X_INT4 mode);
/* Accessors: 1, or 0 with 3. The device is the driver's record (XutLinkSocketDevice for
   the built-in drivers). */
X_API X_BOOL XutLinkGetDriver(XutLink link, XutLinkDriver *driver);
X_API X_BOOL XutLinkGetDevice(XutLink link, X_PTR *device);
X_API X_BOOL XutLinkSetDevice(XutLink link, X_PTR device);
X_API X_BOOL XutLinkGetUserProp(XutLink link, X_PTR *value);
X_API X_BOOL XutLinkSetUserProp(XutLink link, X_PTR value);
/* The port of a tcp address text: its decimal value when all digits ("" gives 0), else
   the tcp service of that name. 1, or 0 with 3 or 7 (unknown service, above 65535). The
   link layer's XipcLinkSocketParsePort is the same function. */
X_API X_BOOL XutLinkTcpParsePort(X_CONST_STR text, X_INT4 *port);
X_API X_BOOL XipcLinkSocketParsePort(X_CONST_STR text, X_INT4 *port);

/* ---- Drivers */

/* Registers a driver of kind 0 or 1 under a name unique without regard to case. NULL
   with 3 (a NULL name or operation), 7 (kind), 6 (name taken) or 30. */
X_API XutLinkDriver XutLinkDriverCreate(
    X_CONST_STR name, X_INT4 kind, XutLinkCreateServerFunc create_server,
    XutLinkCreateClientFunc create_client, XutLinkAcceptClientFunc accept_client,
    XutLinkDestroyFunc destroy, XutLinkCheckFunc check, XutLinkConnectFunc connect,
    XutLinkRecvFunc recv, XutLinkSendFunc send, XutLinkSetBlockModeFunc set_block_mode,
    XutLinkPostAcceptFunc post_accept, XutLinkPostConnectFunc post_connect,
    XutLinkPostRecvFunc post_recv, XutLinkPostSendFunc post_send);
/* Unregisters and frees the driver; links that use it are not looked at. 1, or 0 with 3. */
X_API X_BOOL XutLinkDriverDestroy(XutLinkDriver driver);
/* The driver of the name (any letter case); NULL with 3 or 8. */
X_API XutLinkDriver XutLinkDriverLookup(X_CONST_STR name);
/* Calls the function for each driver until one returns non-zero, and returns that; 0
   with 18 when none did, 3 for a NULL function. The registry is locked meanwhile. */
X_API X_INT4 XutLinkDriverTraverse(XutLinkDriverTraverseFunc function, X_PTR argument);
/* Accessors: 1, or 0 with 3. The name is the driver's. */
X_API X_BOOL XutLinkDriverGetName(XutLinkDriver driver, X_CONST_STR *name);
X_API X_BOOL XutLinkDriverGetUserProp(XutLinkDriver driver, X_PTR *value);
X_API X_BOOL XutLinkDriverSetUserProp(XutLinkDriver driver, X_PTR value);
/* Register the built-in drivers; the registry does so when it is built, so a call fails
   with 6. */
X_API XutLinkDriver XutLinkDriverLocalInit(void);
X_API XutLinkDriver XutLinkDriverTcpInit(void);

/* ---- Socket operations of the built-in drivers, for drivers built from them */

/* Client creation has nothing left to do on a socket device (the driver's connect made
   it): 1, or 0 with 3. Accept takes the server link's next peer into link: 1, or 0 with 3
   or the accept's error. */
X_API X_BOOL XutLinkSocketCreateClient(XutLink link);
X_API X_BOOL XutLinkSocketAcceptClient(XutLink server, XutLink link);
/* Closes the socket and frees the device. 1, or 0 with 29 (the close failed). */
X_API X_BOOL XutLinkSocketDestroy(XutLink link);
/* The link operations on a socket device, with the results of the XutLink calls they
   serve (check, receive, send, block mode, and the posted accept, receive and send). */
X_API X_BOOL XutLinkSocketCheck(XutLink link, X_INT4 mode, X_REAL8 timeout);
X_API X_INT4 XutLinkSocketRecv(XutLink link, X_PTR buffer, X_INT4 length);
X_API X_INT4 XutLinkSocketSend(XutLink link, X_PTR buffer, X_INT4 length);
X_API X_BOOL XutLinkSocketSetBlockMode(XutLink link, X_INT4 mode);
X_API X_BOOL XutLinkSocketPostAccept(XutLink link, XutMux mux, XutEvent event);
X_API X_BOOL XutLinkSocketPostRecv(XutLink link, XutMux mux, XutEvent event);
X_API X_BOOL XutLinkSocketPostSend(XutLink link, XutMux mux, XutEvent event);

X_END_DECLS

#endif
