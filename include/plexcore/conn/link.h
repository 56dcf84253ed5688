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
