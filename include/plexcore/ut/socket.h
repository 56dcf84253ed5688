/* Utility foundation: sockets.

   TCP and broadcast sockets over IPv4, as plain descriptors the caller closes with
   XutWinCloseSocket. Failures set X_ERR_SOCKET with the socket detail below. Every call is
   safe from any thread; a socket belongs to the caller. */
#ifndef PLEXCORE_UT_SOCKET_H
#define PLEXCORE_UT_SOCKET_H

#include <plexcore/xtypes.h>

/* The socket detail (XutErrNumGetSocket) when the error number is X_ERR_SOCKET: the
   Windows Sockets numbers the socket-error table is laid out in. An errno with no such
   number is reported as X_SOCK_ERR_BASE + errno. */
#define X_SOCK_ERR_BASE 10000
#define X_SOCK_ERR_INTERRUPTED 10004
#define X_SOCK_ERR_BAD_FILE 10009
#define X_SOCK_ERR_ACCESS 10013
#define X_SOCK_ERR_FAULT 10014
#define X_SOCK_ERR_INVALID 10022
#define X_SOCK_ERR_TOO_MANY_FILES 10024
#define X_SOCK_ERR_WOULD_BLOCK 10035
#define X_SOCK_ERR_IN_PROGRESS 10036
#define X_SOCK_ERR_ALREADY 10037
#define X_SOCK_ERR_NOT_SOCKET 10038
#define X_SOCK_ERR_DEST_ADDR_REQUIRED 10039
#define X_SOCK_ERR_MSG_SIZE 10040
#define X_SOCK_ERR_PROTO_TYPE 10041
#define X_SOCK_ERR_NO_PROTO_OPT 10042
#define X_SOCK_ERR_PROTO_NO_SUPPORT 10043
#define X_SOCK_ERR_SOCKET_NO_SUPPORT 10044
#define X_SOCK_ERR_OP_NOT_SUPP 10045
#define X_SOCK_ERR_PF_NO_SUPPORT 10046
#define X_SOCK_ERR_AF_NO_SUPPORT 10047
#define X_SOCK_ERR_ADDR_IN_USE 10048
#define X_SOCK_ERR_ADDR_NOT_AVAIL 10049
#define X_SOCK_ERR_NET_DOWN 10050
#define X_SOCK_ERR_NET_UNREACH 10051
#define X_SOCK_ERR_NET_RESET 10052
#define X_SOCK_ERR_CONN_ABORTED 10053
#define X_SOCK_ERR_CONN_RESET 10054
#define X_SOCK_ERR_NO_BUFS 10055
#define X_SOCK_ERR_IS_CONN 10056
#define X_SOCK_ERR_NOT_CONN 10057
#define X_SOCK_ERR_SHUTDOWN 10058
#define X_SOCK_ERR_TOO_MANY_REFS 10059
#define X_SOCK_ERR_TIMED_OUT 10060
#define X_SOCK_ERR_CONN_REFUSED 10061
#define X_SOCK_ERR_LOOP 10062
#define X_SOCK_ERR_NAME_TOO_LONG 10063
#define X_SOCK_ERR_HOST_DOWN 10064
#define X_SOCK_ERR_HOST_UNREACH 10065
#define X_SOCK_ERR_NOT_INITIALISED 10093

X_BEGIN_DECLS

/* Sockets are plain descriptors; -1 means none. Internet addresses are 32-bit IPv4
   addresses in network byte order; a socket address is the 16-byte IPv4 socket address
   (family 2, port in network byte order, address, eight zero bytes). */

/* TCP: a listening socket on port of an address (NULL: X_ERR_NULL_POINTER) or of any
   address; a connection
   begun without blocking and completed within timeout seconds (X_ERR_TIMEOUT when it runs
   out); a client socket connected at once; a connection accepted. -1 on failure. */
X_API X_INT4 XutSocketCreateServerTcpEx(X_CONST_STR address, X_INT4 port);
X_API X_INT4 XutSocketCreateServerTcp(X_INT4 port);
X_API X_INT4 XutSocketConnectBeginTcp(X_CONST_STR node, X_INT4 port, X_INT4 blocking);
X_API X_BOOL XutSocketConnectCompleteTcp(X_INT4 sock, X_REAL8 timeout);
X_API X_INT4 XutSocketCreateClientTcp(X_CONST_STR node, X_INT4 port);
X_API X_INT4 XutSocketAccept(X_INT4 sock);

/* Broadcast: a socket receiving the broadcasts sent to port; -1 on failure. */
X_API X_INT4 XutSocketCreateServerBcast(X_INT4 port);
/* out_addr receives the 16-byte socket address to send the broadcasts to. */
X_API X_INT4 XutSocketCreateClientBcast(X_CONST_STR node, X_INT4 port, X_PTR out_addr);

/* Local and DECnet sockets are not supported here. */
X_API X_INT4 XutSocketCreateServerLocal(X_CONST_STR name);
X_API X_INT4 XutSocketConnectBeginLocal(X_CONST_STR name);
X_API X_INT4 XutSocketCreateClientLocal(X_CONST_STR name);
X_API X_BOOL XutSocketConnectCompleteLocal(X_INT4 sock);
X_API X_INT4 XutSocketCreateServerDecnet(X_CONST_STR object);
X_API X_INT4 XutSocketCreateClientDecnet(X_CONST_STR node, X_CONST_STR object);

/* mode 0: readable, 1: writable; timeout in seconds, -1.0 waits for ever. */
X_API X_BOOL XutSocketCheck(X_INT4 sock, X_INT4 mode, X_REAL8 timeout);
X_API X_INT4 XutSocketRecvTimeout(X_INT4 sock, X_PTR buffer, X_INT4 length, X_INT4 flags,
                                  X_REAL8 timeout, X_INT4 *timed_out);
X_API X_INT4 XutSocketRecvAll(X_INT4 sock, X_PTR buffer, X_INT4 length, X_INT4 flags);
X_API X_BOOL XutSocketSetBlockMode(X_INT4 sock, X_INT4 mode);
X_API X_BOOL XutSocketGetBlockMode(X_INT4 sock, X_INT4 *mode);
/* Buffer sizes in bytes: a negative size (or socket) is refused with X_ERR_VALUE_TOO_SMALL;
   a failed system call gives X_ERR_SOCKET. */
X_API X_BOOL XutSocketGetRecvBufSize(X_INT4 sock, X_INT4 *size);
X_API X_BOOL XutSocketGetSendBufSize(X_INT4 sock, X_INT4 *size);
X_API X_BOOL XutSocketSetRecvBufSize(X_INT4 sock, X_INT4 size);
X_API X_BOOL XutSocketSetSendBufSize(X_INT4 sock, X_INT4 size);
/* text holds at least 22 bytes. */
X_API X_BOOL XutSocketGetNameStr(X_INT4 sock, X_INT4 with_port, X_STR text);
X_API X_BOOL XutSocketGetPeerNameStr(X_INT4 sock, X_INT4 with_port, X_STR text);
X_API X_BOOL XutSocketGetPort(X_INT4 sock, X_INT4 *port);
X_API X_BOOL XutSocketParseIpAddr(X_CONST_STR name, X_UINT4 *address);
X_API X_BOOL XutCompareNodeNames(X_CONST_STR name1, X_CONST_STR name2, X_INT4 *same);
X_API X_CONST_STR XutGetSocketDir(void);
X_API X_BOOL XutSleep(X_REAL8 seconds);
X_API X_BOOL XutRaiseFdLimit(void);

X_END_DECLS

#endif
