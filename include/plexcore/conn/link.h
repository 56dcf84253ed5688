/* Links: link drivers, default link definitions and link names.

   A link name is protocol ":" node ":" address, optionally followed by "?" and properties
   (see linkprops.h), as in tcp:hosta:5101 or tcp:_node:5101?compression=true. Each protocol
   is served by a link driver: a named table of operations on one kind of device. Drivers
   live in one process-wide registry, names compared without regard to case, made on first
   use with the built-in drivers local, tcp, decnet, sna and udp_broadcast; an unknown
   protocol is loaded from the plug-in library "ipcld_" + protocol (libxipcld_<protocol>50.so)
   through its XipcLinkDriverInit. A driver lives until XipcLinkDriverDestroy, a loaded
   library for the process. Each driver keeps default link definitions: the address a
   logical server name (such as REridira) has on that protocol.

   Threads: before XipcLinkInitThreads the layer takes no locks and one thread at a time may
   use it. After it the registry and the default definitions are safe from any thread, and
   loading is serialised. A driver's optional operations and user property may be set at
   any time. */
#ifndef PLEXCORE_CONN_LINK_H
#define PLEXCORE_CONN_LINK_H

#include <plexcore/conn/linkprops.h>
#include <plexcore/ut/option.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* One transport endpoint made from a link name. */
typedef struct XipcLinkStruct *XipcLink;
/* A link driver: the operations of one protocol. */
typedef struct XipcLinkDriverStruct *XipcLinkDriver;
/* A driver's default address for a logical name. */
typedef struct XipcLinkDefaultStruct *XipcLinkDefault;

/* Driver operations. Create and connect-begin open the link's device for (node, address);
   accept takes one peer of a server link into a new link; check waits up to timeout
   seconds (-1.0: for ever) until the link is readable (mode 0) or writable (1); send and
   recv move bytes (the count, or -1); set_block_mode takes 1 blocking or 0 non-blocking;
   the multiplex source is the handle an event manager waits on (a descriptor widened, or a
   device's address); set_multiplex asks for readiness notifications of the device (enable
   1) or stops them (0) on a window made by the window queue, with the driver's window
   message; send_queued pushes out what the driver holds back; ioctl operation 0 reads
   properties into an XutProperties list, 1 sets them from one, 2 passes a command text.
   Each returns TRUE or FALSE (a count or -1 for send and recv) with the error set. */
typedef X_BOOL (*XipcLinkCreateFunc)(XipcLink link, X_CONST_STR node, X_CONST_STR address);
typedef X_BOOL (*XipcLinkAcceptFunc)(XipcLink server, XipcLink link);
typedef X_BOOL (*XipcLinkDestroyFunc)(XipcLink link);
typedef X_BOOL (*XipcLinkCheckFunc)(XipcLink link, X_INT4 mode, X_REAL8 timeout);
typedef X_INT4 (*XipcLinkSendFunc)(XipcLink link, const void *buffer, X_INT4 length);
typedef X_INT4 (*XipcLinkRecvFunc)(XipcLink link, void *buffer, X_INT4 length);
typedef X_BOOL (*XipcLinkSetBlockModeFunc)(XipcLink link, X_INT4 mode);
typedef X_BOOL (*XipcLinkGetMultiplexSourceFunc)(XipcLink link, uintptr_t *source);
typedef X_BOOL (*XipcLinkSetMultiplexFunc)(XipcLink link, X_PTR device, X_INT4 mode, X_PTR window,
                                           X_BOOL enable, X_UINT4 window_message);
typedef X_BOOL (*XipcLinkConnectBeginFunc)(XipcLink link, X_CONST_STR node, X_CONST_STR address);
typedef X_BOOL (*XipcLinkConnectCompleteFunc)(XipcLink link, X_REAL8 timeout);
typedef X_BOOL (*XipcLinkSendQueuedFunc)(XipcLink link);
typedef X_BOOL (*XipcLinkHandshakeFunc)(XipcLink link);
typedef X_BOOL (*XipcLinkIoctlFunc)(XipcLink link, X_INT4 operation, X_PTR argument);

/* Called for each registered driver with its name; non-zero stops the traversal. */
typedef X_INT4 (*XipcLinkDriverTraverseFunc)(X_CONST_STR name, XipcLinkDriver driver,
                                             X_PTR argument);

/* What an expansion hands its function for one candidate link name. */
typedef struct XipcLinkNameExpandInfoStruct {
    X_CONST_STR short_name; /* the name as passed, properties included */
    X_CONST_STR link_name;  /* the candidate, with the properties of the short name */
    X_INT4 from_list;       /* 0: the name chose its protocol; 1: it came from the list */
} XipcLinkNameExpandInfo;

/* Called for each candidate of an expansion; non-zero accepts it and stops. */
typedef X_INT4 (*XipcLinkNameExpandFunc)(XipcLinkDriver driver, XipcLinkNameExpandInfo *info,
                                         X_PTR argument);

/* Registers a driver: multiplex mode 0..7 (0 waits on the socket that starts the device),
   flag 1 when its links reach other nodes, the nine mandatory operations, set_multiplex
   (may be NULL) and its window message. The optional operations start as stubs that fail
   with X_ERR_UNSUPPORTED. NULL with X_ERR_NULL_POINTER for a NULL name or mandatory
   operation, X_ERR_VALUE_INVALID for a mode or flag out of range, X_ERR_ALREADY_EXISTS for
   a name registered in any case, X_ERR_NO_MEMORY. The registry owns the driver. */
X_API XipcLinkDriver XipcLinkDriverCreate(
    X_CONST_STR name, X_INT4 multiplex_mode, X_INT4 flag, XipcLinkCreateFunc create_server,
    XipcLinkCreateFunc create_client, XipcLinkAcceptFunc accept_client, XipcLinkDestroyFunc destroy,
    XipcLinkCheckFunc check, XipcLinkSendFunc send, XipcLinkRecvFunc recv,
    XipcLinkSetBlockModeFunc set_block_mode, XipcLinkGetMultiplexSourceFunc get_multiplex_source,
    XipcLinkSetMultiplexFunc set_multiplex, X_UINT4 window_message);
/* Removes a driver from the registry and frees it with its default definitions; TRUE, or
   FALSE with X_ERR_NULL_POINTER. No link of the driver may remain. */
X_API X_BOOL XipcLinkDriverDestroy(XipcLinkDriver driver);
/* The driver of a protocol name in any case, loading its plug-in when it is not
   registered; NULL with X_ERR_NULL_POINTER, X_ERR_NOT_FOUND when still absent,
   X_ERR_VALUE_INVALID (a name that is not a plain library name) or X_ERR_VALUE_TOO_LARGE
   (more than 255 bytes) when no plug-in can be tried. */
X_API XipcLinkDriver XipcLinkDriverLookup(X_CONST_STR name);
/* Calls the function for each driver until one returns non-zero and returns that; 0 with
   X_ERR_END_OF_TRAVERSAL when none did; X_ERR_NULL_POINTER for a NULL function. */
X_API X_INT4 XipcLinkDriverTraverse(XipcLinkDriverTraverseFunc function, X_PTR argument);

/* Set a driver's optional operation (NULL puts back the stub that fails with
   X_ERR_UNSUPPORTED); FALSE with X_ERR_NULL_POINTER for a NULL driver. */
X_API X_BOOL XipcLinkDriverSetConnectBeginFunc(XipcLinkDriver driver,
                                               XipcLinkConnectBeginFunc function);
X_API X_BOOL XipcLinkDriverSetConnectCompleteFunc(XipcLinkDriver driver,
                                                  XipcLinkConnectCompleteFunc function);
X_API X_BOOL XipcLinkDriverSetSendQueuedFunc(XipcLinkDriver driver,
                                             XipcLinkSendQueuedFunc function);
X_API X_BOOL XipcLinkDriverSetHandshakeFunc(XipcLinkDriver driver, XipcLinkHandshakeFunc function);
X_API X_BOOL XipcLinkDriverSetIoctlFunc(XipcLinkDriver driver, XipcLinkIoctlFunc function);
/* A driver's user property (0 at creation), name (owned by the driver) and multiplex mode;
   FALSE with X_ERR_NULL_POINTER for a NULL driver or out pointer. */
X_API X_BOOL XipcLinkDriverSetUserProp(XipcLinkDriver driver, X_PTR value);
X_API X_BOOL XipcLinkDriverGetUserProp(XipcLinkDriver driver, X_PTR *value);
X_API X_BOOL XipcLinkDriverGetName(XipcLinkDriver driver, X_CONST_STR *name);
X_API X_BOOL XipcLinkDriverGetMultiplexMode(XipcLinkDriver driver, X_INT4 *mode);

/* Adds a driver's default address for a logical name (case-sensitive); both texts are
   copied and the driver owns the definition. NULL with X_ERR_NULL_POINTER,
   X_ERR_ALREADY_EXISTS for a name already defined, X_ERR_NO_MEMORY. */
X_API XipcLinkDefault XipcLinkDefaultCreate(XipcLinkDriver driver, X_CONST_STR logical_name,
                                            X_CONST_STR address);
/* A driver's definition for a logical name; NULL with X_ERR_NULL_POINTER or
   X_ERR_NOT_FOUND. */
X_API XipcLinkDefault XipcLinkDefaultLookup(XipcLinkDriver driver, X_CONST_STR logical_name);

/* Switches the link layer to thread mode, once for the process (the utility layer's
   first); TRUE, also on later calls; FALSE with X_ERR_NO_MEMORY. */
X_API X_BOOL XipcLinkInitThreads(void);

/* Link objects. A link is made from a link name and owned by its creator until
   XipcLinkDestroy; it has no lock, and its owner serialises use (one thread may send
   while another receives). Data operations go through the link's filter table, which
   starts as the driver's operations and which the compression filter replaces. */

/* A listening link, a connected client link, or a client link whose non-blocking connect
   has begun (finish it with XipcLinkConnectComplete). NULL with X_ERR_NULL_POINTER, the
   name splitter's error, the driver's error, X_ERR_UNSUPPORTED when compression is asked
   for, or X_ERR_NO_MEMORY. The node "_node" is the local node, as is "_any" for clients;
   with TRANSLATE_NODE_NAME set, an environment variable named like the node renames it. */
X_API XipcLink XipcLinkCreateServer(X_CONST_STR link_name);
X_API XipcLink XipcLinkCreateClient(X_CONST_STR link_name);
X_API XipcLink XipcLinkConnectBegin(X_CONST_STR link_name);
/* Finishes a begun connect within timeout seconds; the driver's result, X_ERR_WOULD_BLOCK
   or X_ERR_TIMEOUT while pending; X_ERR_NULL_POINTER for a link without driver or device. */
X_API X_BOOL XipcLinkConnectComplete(XipcLink link, X_REAL8 timeout);
/* A new link for the next peer of a server link, with the server link's name, properties
   and block mode; NULL with X_ERR_NULL_POINTER, the driver's error or X_ERR_NO_MEMORY. */
X_API XipcLink XipcLinkAcceptClient(XipcLink server);
/* Closes the device through the filter and frees the link; the close's result, or FALSE
   with X_ERR_NULL_POINTER. The link may not be used afterwards. */
X_API X_BOOL XipcLinkDestroy(XipcLink link);
/* Waits up to timeout seconds (-1.0 for ever, 0.0 polls) until the link is readable (mode
   0) or writable (1); TRUE, or FALSE with X_ERR_TIMEOUT, X_ERR_NULL_POINTER,
   X_ERR_VALUE_INVALID for a bad mode or timeout, or the driver's error. */
X_API X_BOOL XipcLinkCheck(XipcLink link, X_INT4 mode, X_REAL8 timeout);
/* One send or receive: the byte count (0 for length 0, without calling the driver), or -1
   with X_ERR_NULL_POINTER, X_ERR_VALUE_TOO_SMALL for a negative length, X_ERR_WOULD_BLOCK,
   X_ERR_END_OF_FILE when the peer has gone, X_ERR_INTERRUPTED, X_ERR_SOCKET; a send may
   set X_ERR_SEND_QUEUED_IN_DRIVER (call XipcLinkSendQueued until TRUE) and a receive that
   filled the buffer X_ERR_RECF_QUEUED_IN_DRIVER with -1 (the whole buffer was read). */
X_API X_INT4 XipcLinkSend(XipcLink link, const void *buffer, X_INT4 length);
X_API X_INT4 XipcLinkRecv(XipcLink link, void *buffer, X_INT4 length);
/* Pushes out what the filter or driver holds back: TRUE when nothing is held any more;
   -1 with X_ERR_NULL_POINTER, X_ERR_UNSUPPORTED for a driver that holds nothing back. */
X_API X_BOOL XipcLinkSendQueued(XipcLink link);
/* The driver's handshake: TRUE, or FALSE with X_ERR_NULL_POINTER, X_ERR_UNSUPPORTED for a
   driver without one, X_ERR_WOULD_BLOCK while it goes on. */
X_API X_BOOL XipcLinkHandshake(XipcLink link);
/* Sets the link blocking (1) or non-blocking (0); FALSE with X_ERR_NULL_POINTER,
   X_ERR_VALUE_INVALID or the driver's error. */
X_API X_BOOL XipcLinkSetBlockMode(XipcLink link, X_INT4 mode);
/* Driver control: operation 0 fills an XutProperties list (an empty one with everything
   the driver reports, else only the names in it), 1 sets the list's properties, 2 passes a
   command text. FALSE with X_ERR_NULL_POINTER, X_ERR_VALUE_INVALID for an operation out
   of 0..2, X_ERR_UNSUPPORTED or the driver's error. */
X_API X_BOOL XipcLinkIoctl(XipcLink link, X_INT4 operation, X_PTR argument);
/* The handle an event manager waits on for the link (a socket descriptor, widened); FALSE
   with X_ERR_NULL_POINTER or the driver's error. */
X_API X_BOOL XipcLinkGetMultiplexSource(XipcLink link, uintptr_t *source);
/* Reads exactly length bytes: XipcLinkRecvTimeout within timeout seconds (-1.0 for ever),
   giving X_ERR_TIMEOUT on every early stop; XipcLinkRecvAll until a read fails, with that
   read's error. The count read (-1 when nothing was), with X_ERR_NULL_POINTER or
   X_ERR_VALUE_TOO_SMALL for a length below 1. */
X_API X_INT4 XipcLinkRecvTimeout(XipcLink link, void *buffer, X_INT4 length, X_REAL8 timeout);
X_API X_INT4 XipcLinkRecvAll(XipcLink link, void *buffer, X_INT4 length);
/* A link's driver, device (set by the driver), block mode and user property (0 at
   creation); FALSE with X_ERR_NULL_POINTER for a NULL link or out pointer. */
X_API X_BOOL XipcLinkGetDriver(XipcLink link, XipcLinkDriver *driver);
X_API X_BOOL XipcLinkGetDevice(XipcLink link, X_PTR *device);
X_API X_BOOL XipcLinkSetDevice(XipcLink link, X_PTR device);
X_API X_BOOL XipcLinkGetBlockMode(XipcLink link, X_INT4 *mode);
X_API X_BOOL XipcLinkGetUserProp(XipcLink link, X_PTR *value);
X_API X_BOOL XipcLinkSetUserProp(XipcLink link, X_PTR value);
/* Installs the compression filter when the link asks for it (its "compression" property,
   else option "Compression", is 1); TRUE and the link unchanged when it does not. FALSE
   with X_ERR_NULL_POINTER; X_ERR_UNSUPPORTED when asked, as this release has no
   compression filter. Link creation calls it. */
X_API X_BOOL XipcLinkCompressionCreate(XipcLink link);

/* Split a link name of at most 4095 bytes in place, cutting the text: node and address
   point into it (an extended name's address may point at a per-thread text, valid until
   the thread's next XipcLinkParseExtendedName, that carries the properties "cipher_suite",
   "client_auth", "max_record_length" and "version"). The extended form also parses the
   properties (NULL when there are none), which the caller releases with
   XipcLinkPropsDestroy. TRUE when the protocol's driver was found; FALSE with
   X_ERR_NULL_POINTER, X_ERR_VALUE_INVALID for a missing part, X_ERR_VALUE_TOO_LARGE for a
   name or protocol too long, or the lookup's error. With RUN_TEST set, XipcLinkParseName
   turns a local name into tcp on the test ports. */
X_API X_BOOL XipcLinkParseName(X_STR name, XipcLinkDriver *driver, X_STR *node, X_STR *address);
X_API X_BOOL XipcLinkParseExtendedName(X_STR name, XipcLinkDriver *driver, X_STR *node,
                                       X_STR *address, XipcLinkProps *properties);
/* Expands a short name (a node, a protocol, a full name, "_node" or "") into link names
   for the logical name: a name that chooses its protocol gives one candidate, else each
   protocol of the list gives one. Calls the function for each candidate until one returns
   non-zero and returns that result; 0 with X_ERR_END_OF_TRAVERSAL when none accepted,
   X_ERR_NULL_POINTER, X_ERR_VALUE_INVALID (a bad name, or no list where one is needed),
   X_ERR_VALUE_TOO_LARGE (a name of more than 4095 bytes) or the failed step's error. */
X_API X_INT4 XipcLinkNameExpandTraverse(X_CONST_STR short_name, X_CONST_STR logical_name,
                                        const XutStrListNode *protocols,
                                        XipcLinkNameExpandFunc function, X_PTR argument);
/* Compares two link names, ignoring their properties: result 1 when both name the same
   endpoint (proxied names by the protocol and address they carry; tcp, ssl and sna nodes
   by the host they denote), else 0. TRUE when both could be split; FALSE with
   X_ERR_NULL_POINTER, X_ERR_VALUE_INVALID for a missing part, X_ERR_VALUE_TOO_LARGE. */
X_API X_BOOL XipcLinkNameCompare(X_CONST_STR name1, X_CONST_STR name2, X_INT4 *result);

/* The entry point a link driver plug-in exports: it registers a driver named like the
   protocol with XipcLinkDriverCreate (version is 1, reserved NULL); its result is not
   used. The library does not define it. */
X_BOOL XipcLinkDriverInit(X_CONST_STR protocol, X_INT4 version, X_PTR reserved);

X_END_DECLS

#endif
