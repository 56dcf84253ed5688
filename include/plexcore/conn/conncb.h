/* Connection callbacks: hooks into every stage of a connection's life and traffic.

   Each kind is a numbered callback type ("conn_error" -200, "conn_accept" -201,
   "conn_read" -202, "conn_write" -203, "conn_process" -204, "conn_encode" -206,
   "conn_decode" -207, "conn_queue" -205, "conn_encrypt" -209, "conn_decrypt" -210,
   "conn_connect" -211, "conn_write_buffer_change" -212), created by the first
   registration of its kind in the process and never destroyed. Callbacks belong to one
   connection; read, write, queue, encrypt, decrypt and process callbacks are registered
   for one message type or (type NULL) for all, and both run merged by priority (at equal
   priority the type's first). A process callback for a type hides the default callbacks
   for messages of that type. Create returns the XutCb (priority 0), which the caller may
   give a priority or destroy with the XutCb calls; it fails with X_ERR_NULL_POINTER for a
   NULL connection or function and X_ERR_NO_MEMORY. Lookup returns the callback of that
   function and argument, or NULL with X_ERR_NOT_FOUND (also when the kind was never
   registered). Every callback is called as function(connection, call data, argument);
   each call-data record starts with the XutCb being called.

   Threads: create and lookup take the connection lock (write lookup only the write lock,
   process and default the process lock); the calls take no lock of their own and run
   with what their caller holds. */
#ifndef PLEXCORE_CONN_CONNCB_H
#define PLEXCORE_CONN_CONNCB_H

#include <plexcore/conn/conn.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The caller's error state when the error callbacks were called (the C error twice). */
typedef struct XconnErrorCbDataStruct {
    XutCb cb;
    X_INT4 err_num;
    X_INT4 c_err;
    X_INT4 c_err_again;
    X_INT4 os_err;
    X_INT4 socket_err;
} XconnErrorCbData;
/* outcome 1 done, 0 failed. */
typedef struct XconnConnectCbDataStruct {
    XutCb cb;
    X_INT4 outcome;
    X_INT4 err_num;
} XconnConnectCbData;
typedef struct XconnAcceptCbDataStruct {
    XutCb cb;
    Xconn accepted;
} XconnAcceptCbData;
typedef struct XconnReadCbDataStruct {
    XutCb cb;
    Xmsg msg;
    X_INT4 packet_size;
} XconnReadCbData;
typedef struct XconnWriteCbDataStruct {
    XutCb cb;
    Xmsg msg;
} XconnWriteCbData;
/* inserted 1 the message entered the receive queue at position, 0 it left it. */
typedef struct XconnQueueCbDataStruct {
    XutCb cb;
    Xmsg msg;
    X_INT4 inserted;
    X_INT4 position;
} XconnQueueCbData;
typedef struct XconnEncryptCbDataStruct {
    XutCb cb;
    Xmsg msg;
} XconnEncryptCbData;
typedef struct XconnDecryptCbDataStruct {
    XutCb cb;
    Xmsg msg;
} XconnDecryptCbData;
/* A callback may replace data and length with bytes it owns, valid until the write
   buffer took them; initial_data and initial_length keep the packet. */
typedef struct XconnEncodeCbDataStruct {
    XutCb cb;
    X_PTR data;
    X_INT4 length;
    X_PTR initial_data;
    X_INT4 initial_length;
    Xmsg msg;
} XconnEncodeCbData;
/* data starts behind the packet's length word; a replacement must be a whole packet. */
typedef struct XconnDecodeCbDataStruct {
    XutCb cb;
    X_PTR data;
    X_INT4 length;
    X_PTR initial_data;
    X_INT4 initial_length;
} XconnDecodeCbData;
typedef struct XconnProcessCbDataStruct {
    XutCb cb;
    Xmsg msg;
} XconnProcessCbData;
/* flag 1 after msg went into the write buffers, 0 (msg NULL) after a flush emptied them. */
typedef struct XconnWriteBufferChangeCbDataStruct {
    XutCb cb;
    Xmsg msg;
    X_INT4 flag;
} XconnWriteBufferChangeCbData;

/* Errors: the call keeps the caller's whole error state. */
X_API XutCb XconnErrorCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XconnErrorCbCall(Xconn conn);
X_API XutCb XconnErrorCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
/* The end of a connect or init exchange. */
X_API XutCb XconnConnectCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XconnConnectCbCall(Xconn conn, X_INT4 outcome, X_INT4 err_num);
X_API XutCb XconnConnectCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
/* A client accepted by a listening connection. */
X_API XutCb XconnAcceptCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XconnAcceptCbCall(Xconn conn, Xconn accepted);
X_API XutCb XconnAcceptCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
/* Messages read, written, queued, encrypted and decrypted, per type or for all types. */
X_API XutCb XconnReadCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XconnReadCbCall(Xconn conn, Xmsg msg, X_INT4 packet_size);
X_API XutCb XconnReadCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XconnWriteCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XconnWriteCbCall(Xconn conn, Xmsg msg);
X_API XutCb XconnWriteCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XconnQueueCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XconnQueueCbCall(Xconn conn, Xmsg msg, X_INT4 inserted, X_INT4 position);
X_API XutCb XconnQueueCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XconnEncryptCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XconnEncryptCbCall(Xconn conn, Xmsg msg);
X_API XutCb XconnEncryptCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XconnDecryptCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
/* The packet size is not passed on. */
X_API void XconnDecryptCbCall(Xconn conn, Xmsg msg, X_INT4 packet_size);
X_API XutCb XconnDecryptCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
/* Outgoing packet bytes: the outputs get the final data and length (left as the caller
   set them when the kind was never registered). */
X_API XutCb XconnEncodeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XconnEncodeCbCall(Xconn conn, X_PTR data, X_INT4 length, X_PTR *data_out,
                             X_INT4 *length_out, Xmsg msg);
X_API XutCb XconnEncodeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
/* Incoming packets (length word included): the outputs get the unchanged packet and
   length, or a callback's replacement. */
X_API XutCb XconnDecodeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XconnDecodeCbCall(Xconn conn, X_PTR packet, X_INT4 length, X_PTR *data_out,
                             X_INT4 *length_out);
X_API XutCb XconnDecodeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
/* Processing: the type's callbacks, or the default ones when the type has none, merged
   with those for all types. */
X_API XutCb XconnProcessCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XconnProcDefCbCall(Xconn conn, Xmsg msg);
X_API XutCb XconnProcessCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XconnDefaultCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XconnDefaultCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
/* Changes of the write buffers. */
X_API XutCb XconnWriteBufferChangeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XconnWriteBufferChangeCbCall(Xconn conn, Xmsg msg, X_INT4 flag);
X_API XutCb XconnWriteBufferChangeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);

/* The built-in process callbacks every connection registers: a "keep_alive_call" is
   answered with a flushed "keep_alive_result" (the argument, when not NULL, is printed
   first); a "gmd_failure" is reported through the catalog and its undelivered message
   deleted from the spool. */
X_API void XconnCbConnProcessKeepAliveCall(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XconnCbConnProcessGmdFailure(X_PTR conn, X_PTR call_data, X_PTR argument);

X_END_DECLS

#endif
