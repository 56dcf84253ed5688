/* Process devices (XipcDev...): the device side of a tool process driven by a front end.

   A process device talks to its front end over one plain connection on the local host,
   the device connection, kept process-wide: XipcDevClientCreate, XipcDevConnect or
   XipcDevSetConn set it. The front end sends typed and internal commands, interrupts and
   quit requests; the device reports its state, sends its console output, answers calls
   and announces options and time formats. The device message types (numbers -100 to
   -364) come in families, of which a process creates the common one and at most one of
   the others. Threads: everything runs in the thread that dispatches the device
   connection; the process-wide state is not locked. The queue-watch callback runs in the
   thread that processes the default server connection. */
#ifndef PLEXCORE_IPC_DEV_H
#define PLEXCORE_IPC_DEV_H

#include <plexcore/conn/conn.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
#include <plexcore/xtypes.h>

#include <stdarg.h>

X_BEGIN_DECLS

/* ---- The device connection. */

/* Connects to the front end on "localhost" at port and makes the connection the device
   connection; the connection. When no front end answers, catalog messages 29 and 30 tell
   and the process ends with status 2. The first argument is not used. */
X_API Xconn XipcDevClientCreate(X_PTR unused, X_INT4 port);
/* A listening connection on a port the system gives (XipcConnCreateServerTcp (0)), or
   NULL with its error; the arguments are not used. */
X_API Xconn XipcDevServerCreate(X_PTR unused1, X_PTR unused2);
/* Waits up to timeout seconds for the front end on the listening connection, accepts it
   and makes it the device connection (write timeout 30 seconds; a connection error ends
   the process with status 2); redirect TRUE sends the library's output to the front end.
   TRUE, or FALSE with the wait's or the accept's error. */
X_API X_BOOL XipcDevConnect(Xconn listening, X_REAL8 timeout, X_BOOL redirect);
/* Destroys the connection; FALSE with X_ERR_NULL_POINTER when conn or check is NULL.
   The third argument is not used. */
X_API X_BOOL XipcDevServerDestroy(Xconn conn, X_PTR check, X_PTR unused);
/* The device connection, or NULL. */
X_API Xconn XipcDevGetConn(void);
/* Makes conn the device connection; FALSE with X_ERR_NULL_POINTER for NULL. */
X_API X_BOOL XipcDevSetConn(Xconn conn);
/* Stores the connect timeout: environment variable X_GDI_CONNECT_TIMEOUT as a number of
   seconds not below 0, else 60.0 (an unreadable value reports catalog message 38). TRUE,
   or FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XipcDevGetConnTimeout(X_REAL8 *timeout);

/* ---- Sending on the device connection; each message is flushed at once. FALSE with
   X_ERR_NULL_POINTER without a device connection, else the connection's error. */

/* Sends the message and destroys it; a failed send keeps it the caller's. */
X_API X_BOOL XipcDevMsgSend(Xmsg msg);
/* Sends the message, which stays the caller's. */
X_API X_BOOL XipcDevMsgForward(Xmsg msg);
/* A message of the type without fields, with one str or with one int4 field. */
X_API X_BOOL XipcDevSendNull(XmsgMt mt);
X_API X_BOOL XipcDevSendStr(XmsgMt mt, X_CONST_STR text);
X_API X_BOOL XipcDevSendInt4(XmsgMt mt, X_INT4 value);
/* A message of the type filled from pairs of field type and value ended by 0. */
X_API X_BOOL XipcDevMsgWrite(XmsgMt mt, ...);
X_API X_BOOL XipcDevMsgWriteVa(XmsgMt mt, va_list list);
/* Sends a call and waits without a time limit for its answer, the message of the type
   numbered one above the call's; the call is destroyed and what is queued meanwhile is
   processed. The answer (the caller destroys it), or NULL with the error (the call stays
   the caller's when it could not be sent). */
X_API Xmsg XipcDevMsgSendRPC(Xmsg msg);
/* XipcDevMsgSendRPC of a new message of the type filled from the list (a list that
   cannot be read reports catalog message 36 and the message goes as far as it was filled). */
X_API Xmsg XipcDevMsgWriteRPC(XmsgMt mt, ...);
/* A "control" message with the formatted text; a text above 1023 characters fails with
   X_ERR_VALUE_TOO_LARGE and nothing is sent. */
X_API X_BOOL XipcDevSendControl(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
/* Stores the state text and, with a device connection, sends it as "_current_state";
   TRUE without a connection. The three named states: "Loading Variable Table",
   "Acquiring Frame Of Data", "Delaying Between Frames". */
X_API X_BOOL XipcDevSetState(X_CONST_STR text);
X_API X_BOOL XipcDevSetStateLoading(void);
X_API X_BOOL XipcDevSetStateAcquiring(void);
X_API X_BOOL XipcDevSetStateDelaying(void);

/* ---- Receiving. */

/* A process callback for a type, or the default callback, on the device connection
   (NULL with the connection layer's error; the default one also reports catalog message
   37). */
X_API XutCb XipcDevProcessCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcDevDefaultCbCreate(XutCbFunc function, X_PTR argument);
/* State "Waiting For Command", then the device connection's main loop without end; the
   main loop's result. */
X_API X_BOOL XipcDevMainLoop(void);
/* Processes and destroys every message queued on the device connection except typed
   commands; 0. */
X_API X_INT4 XipcDevProcessNonTyped(void);
/* Takes one queued "_interrupt" without waiting, processes and destroys it; TRUE when there
   was one. */
X_API X_BOOL XipcDevInterruptCheck(void);

/* Process callbacks for the front end's messages, called as (connection, process call
   data, argument): a typed command (run as typed input, in state ""), an internal command
   (run as program input with XipcDevGetInternalCommand 1), an interrupt (one console
   interrupt), a time to convert (answered with "_time_to_string_result"), the order to
   quit (argument NULL or a function void (void) run first; the process ends with status
   0), the start and stop of the watch on the default server connection's receive queue
   (each message entering it is announced as "_watch_msg_queue_insert", each leaving it as
   "_watch_msg_queue_delete"), and printing a message as an error. */
X_API void XipcDevRecvTypedCommand(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcDevRecvInternalCommand(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcDevRecvInterrupt(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcDevRecvTimeToStringCall(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcDevRecvDoQuit(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcDevRecvWatchMsgQueueStart(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcDevRecvWatchMsgQueueStop(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcDevPrintMsgError(X_PTR conn, X_PTR call_data, X_PTR argument);
/* 1 while an internal command runs, else 0. */
X_API X_INT4 XipcDevGetInternalCommand(void);

/* Announcements, each returning 0 so that a traversal goes on: a time converter's name
   ("_time_format_name", for XutTimeCvtTraverse), an option's name and type ("_option_name",
   for XutOptionTraverse) and its value ("_option_changed", for XutOptionTraverse). */
X_API X_INT4 XipcDevAddOneCvt(X_PTR name, X_PTR converter, X_PTR argument);
X_API X_INT4 XipcDevAddOneOption(X_PTR name, X_PTR option, X_PTR argument);
X_API X_INT4 XipcDevPrimeOneOption(X_PTR name, X_PTR option, X_PTR argument);
/* An "option_change" callback: sends "_option_changed" with the option's name and value. */
X_API void XipcDevSendOneOption(X_PTR option, X_PTR call_data, X_PTR argument);

/* The "quit" command of a device: alone it asks the front end ("_confirm_quit"); "quit
   force" sends "_do_quit", destroys the device connection and ends the process with status
   0; another word reports catalog message 35. */
X_API void XipcDevCommandParseQuit(XutLex lex);
/* Prints the program's name and the library's version (catalog message 32 for "RUduv"),
   then the copyright and support notices. */
X_API void XipcDevIssueSupportNotice(X_CONST_STR program);
/* Starts the command line made of the NULL-ended vector's words, each followed by one
   blank, without a shell and without waiting: the line's first word is the program
   (searched on PATH). TRUE, or FALSE with X_ERR_NULL_POINTER, X_ERR_VALUE_TOO_LARGE for a
   line above 255 characters, or the spawn's error (printed). The first argument is not
   used. */
X_API X_BOOL XipcDevFork(X_PTR unused, X_STR *argv);

/* The device message types: the common family (also XipcDevInitDaqMt), and after it the
   inference, monitor or variable family. A type whose name or number exists is left as
   it is; the result of the family's last creation. */
X_API X_BOOL XipcDevInitCommonMt(void);
X_API X_BOOL XipcDevInitDaqMt(void);
X_API X_BOOL XipcDevInitIeMt(void);
X_API X_BOOL XipcDevInitMonMt(void);
X_API X_BOOL XipcDevInitVarMt(void);

X_END_DECLS

#endif
