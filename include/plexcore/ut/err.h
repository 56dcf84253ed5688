/* Utility foundation: error numbers and texts.

   Every call of the library that fails sets the calling thread's error number (before the
   thread switch, one process-wide number) and, where the cause lies below, a detail: the C
   errno, the operating system's number or the socket number (the X_SOCK_ERR_ names of
   socket.h). The numbers are the X_ERR_ constants below. A call that succeeds leaves the
   number as it was unless its comment says otherwise. The texts are the library's own and
   live for the process. */
#ifndef PLEXCORE_UT_ERR_H
#define PLEXCORE_UT_ERR_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Error numbers: one per row of the library's error-text table, named after its text.
 * X_ERR_NONE is no error: the value a caller clears the number to. */
#define X_ERR_NONE 0
#define X_ERR_C 1                             /* "C" */
#define X_ERR_OS 2                            /* "OS" */
#define X_ERR_NULL_POINTER 3                  /* "NULL pointer" */
#define X_ERR_VALUE_TOO_SMALL 4               /* "value too small" */
#define X_ERR_VALUE_TOO_LARGE 5               /* "value too large" */
#define X_ERR_ALREADY_EXISTS 6                /* "already exists" */
#define X_ERR_VALUE_INVALID 7                 /* "value invalid" */
#define X_ERR_NOT_FOUND 8                     /* "doesn't exist" */
#define X_ERR_TIMEOUT 9                       /* "timeout reached" */
#define X_ERR_END_OF_FILE 10                  /* "end of file" */
#define X_ERR_VALUE_SAME 11                   /* "value is the same" */
#define X_ERR_VALUE_UNKNOWN 12                /* "value unknown" */
#define X_ERR_VALUE_REQUIRED 13               /* "value required" */
#define X_ERR_TYPE_INVALID 14                 /* "type invalid" */
#define X_ERR_TYPE_MISMATCH 15                /* "type mismatch" */
#define X_ERR_INTERRUPTED 16                  /* "interrupted" */
#define X_ERR_VERIFY_FAILED 17                /* "verify failed" */
#define X_ERR_END_OF_TRAVERSAL 18             /* "end of traversal" */
#define X_ERR_EMPTY 19                        /* "empty" */
#define X_ERR_VALUE_MISMATCH 20               /* "value mismatch" */
#define X_ERR_TYPE_UNKNOWN 21                 /* "type unknown" */
#define X_ERR_FILE_CORRUPT 24                 /* "file corrupt" */
#define X_ERR_WOULD_BLOCK 25                  /* "would block" */
#define X_ERR_READ_ONLY 28                    /* "read only" */
#define X_ERR_SOCKET 29                       /* "socket" */
#define X_ERR_NO_MEMORY 30                    /* "no memory" */
#define X_ERR_UNSUPPORTED 31                  /* "unsupported" */
#define X_ERR_OBJECT_IN_USE 32                /* "object in use" */
#define X_ERR_MUX_MISMATCH 33                 /* "mux mismatch" */
#define X_ERR_SESSION_ABANDONED 34            /* "session abandoned" */
#define X_ERR_CONN_INIT_FAILED 500            /* "connection initialization failed" */
#define X_ERR_SERVER_NOT_CONNECTED 502        /* "server not connected" */
#define X_ERR_SERVER_ALREADY_CONNECTED 503    /* "server already connected" */
#define X_ERR_SERVER_DENIED_ACCESS 504        /* "server denied access" */
#define X_ERR_MSG_CORRUPT 505                 /* "message corrupt" */
#define X_ERR_MSG_INVALID 507                 /* "message invalid" */
#define X_ERR_END_OF_MSG 508                  /* "end of message" */
#define X_ERR_FIELD_TYPE_INVALID 509          /* "field type invalid" */
#define X_ERR_FIELD_TYPE_MISMATCH 510         /* "field type mismatch" */
#define X_ERR_IN_PROGRESS 512                 /* "in progress" */
#define X_ERR_FAILURE_DETECTED 514            /* "failure detected" */
#define X_ERR_IN_USE 517                      /* "in use" */
#define X_ERR_GMD_SENDER_TIMEOUT 518          /* "GMD sender timeout" */
#define X_ERR_GMD_RECEIVER_TIMEOUT 519        /* "GMD receiver timeout" */
#define X_ERR_GMD_RECEIVER_EXIT 520           /* "GMD receiver exit" */
#define X_ERR_GMD_NO_RECEIVERS 521            /* "GMD no receivers" */
#define X_ERR_PROTOCOL_MISMATCH 522           /* "protocol mismatch" */
#define X_ERR_SEND_QUEUED_IN_DRIVER 523       /* "send queued in driver" */
#define X_ERR_RECF_QUEUED_IN_DRIVER 524       /* "recf queued in driver" */
#define X_ERR_OPERATION_PENDING 4001          /* "operation pending completion" */
#define X_ERR_INVALID_STATE 4002              /* "invalid state" */
#define X_ERR_INVALID_EVENT 4003              /* "invalid event" */
#define X_ERR_MAX_BUFFER_EXCEEDED 4004        /* "max buffer exceeded" */
#define X_ERR_INVALID_MODE 4005               /* "invalid mode" */
#define X_ERR_MAX_CLIENTS_EXCEEDED 4006       /* "max clients exceeded" */
#define X_ERR_CONN_REQUEST_REJECTED 4007      /* "connection request rejected" */
#define X_ERR_INVALID_DISCONNECT_MODE 4009    /* "invalid disconnect mode" */
#define X_ERR_AUTHENTICATION_FAILED 4010      /* "authentication failed" */
#define X_ERR_CLIENT_NOT_LOCAL 4011           /* "client is not local" */
#define X_ERR_CLIENT_CREATION_REJECTED 4013   /* "client creation rejected" */
#define X_ERR_CLIENT_NAME_NOT_UNIQUE 4014     /* "client name is not unique" */
#define X_ERR_CLIENT_UNIQUENESS_CHECK 4015    /* "client uniqueness check in progress" */
#define X_ERR_AUTHORIZATION_DENIED 4016       /* "authorization denied" */
#define X_ERR_INVALID_SUBJECT 4017            /* "invalid subject" */
#define X_ERR_SUBJECT_ALREADY_SUBSCRIBED 4018 /* "subject already subscribed to" */
#define X_ERR_SUBJECT_NOT_SUBSCRIBED 4019     /* "subject not subscribed to" */
#define X_ERR_DUPLICATE_MEMBER_ID 4020        /* "duplicate member id" */
#define X_ERR_SERVER_NAME_NOT_UNIQUE 4021     /* "server name is not unique" */
#define X_ERR_SERVER_CREATION_REJECTED 4022   /* "server creation rejected" */
#define X_ERR_MSG_NOT_ENCRYPTED 8001          /* "msg not encrypted" */
#define X_ERR_NO_ENCRYPT_KEY 8002             /* "no encrypt key" */
#define X_ERR_PROXY_INVALID_RESPONSE 24000    /* "invalid response from proxy" */
#define X_ERR_PROXY_UNAUTHORIZED 24001        /* "unauthorized" */
#define X_ERR_PROXY_FORBIDDEN 24002           /* "forbidden" */
#define X_ERR_PROXY_SERVER_ERROR 24003        /* "proxy server error" */

/* Saved error state: library error number, C, operating-system and socket detail. */
#define X_ERR_STATE_WORDS 4

/* Set or read the error number and its details; each setter returns the number it set.
   SetC, SetOs and SetSocket also set the number to X_ERR_C, X_ERR_OS or X_ERR_SOCKET.
   GetPtr returns the address of the calling thread's number. */
X_API X_INT4 XutErrNumSet(X_INT4 num);
X_API X_INT4 XutErrNumGet(void);
X_API X_INT4 *XutErrNumGetPtr(void);
X_API X_INT4 XutErrNumSetC(X_INT4 detail);
X_API X_INT4 XutErrNumSetOs(X_INT4 detail);
X_API X_INT4 XutErrNumSetSocket(X_INT4 detail);
X_API X_INT4 XutErrNumSetVms(X_INT4 status, X_INT4 secondary);
X_API X_INT4 XutErrNumGetC(void);
X_API X_INT4 XutErrNumGetOs(void);
X_API X_INT4 XutErrNumGetSocket(void);

struct XutLibTsdStruct;
/* Save the whole error state (X_ERR_STATE_WORDS words) and put it back, so that a call
   made in between leaves the caller's error as it was; the Tsd forms name the thread record
   to restore into. A NULL state is X_ERR_NULL_POINTER. */
X_API X_BOOL XutErrNumSave(X_INT4 *state);
X_API X_BOOL XutErrNumRestore(X_INT4 *state);
X_API struct XutLibTsdStruct *XutErrNumSaveTsd(X_INT4 *state);
X_API X_BOOL XutErrNumRestoreTsd(X_INT4 *state, struct XutLibTsdStruct *tsd);

/* Texts: a number's text ("unknown error N" for a number without one, in a per-thread
   buffer overwritten by the next such call), the current number's text, and a text added
   for a new number (the table keeps the pointer; an existing number keeps its text).
   XutPerror prints prefix, the text and the details to the standard error when enabled
   (SetEnable takes 0 or 1, else X_ERR_VALUE_INVALID); a NULL argument is
   X_ERR_NULL_POINTER. */
X_API X_STR XutErrNumToStr(X_INT4 num);
X_API X_STR XutErrStrGet(void);
X_API X_BOOL XutErrStrCreate(X_INT4 num, X_CONST_STR text);
X_API X_BOOL XutPerror(X_CONST_STR prefix);
X_API X_BOOL XutPerrorSetEnable(X_INT4 flag);
X_API X_BOOL XutPerrorGetEnable(X_INT4 *flag);

/* The process-wide array of debug flags, all 0 at start. */
X_API X_UCHAR *XutGetDebugFlags(void);

X_END_DECLS

#endif
