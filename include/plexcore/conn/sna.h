/* Links: SNA addresses and the SNA link.

   The address of an sna link name names logical units, a mode and an instance, as
   LU[.MODE[.PARTNER[.INSTANCE]]] with parts of 1 to 8 characters; empty parts are skipped.
   SnaLuAddress is that address as a record the caller owns. An SnaToken is one SNA link
   endpoint: a pair of APPC conversations through the CPI-C library named by option
   "sna_cpic_lib", loaded on first use. The XipcLinkSna calls make and free tokens; the Sna
   calls are the link's own operations on them, with CPI-C return codes. A token is used
   by one caller thread at a time; its receive thread and the process's accept thread run
   beside it. The parsing calls keep no state and are safe from any thread. */
#ifndef PLEXCORE_CONN_SNA_H
#define PLEXCORE_CONN_SNA_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* An SNA address: zero-terminated texts of at most 8 characters. */
typedef struct SnaLuAddressStruct {
    char szLuName[9];        /* the first part: a server's LU, a client's default partner */
    char szPartnerLuName[9]; /* the third part, else the LU name */
    char szModeName[9];      /* the second part, else "VODOZ001" */
    char szInstance[9];      /* the fourth part, else "0" */
    X_STR pszNodeName;       /* a client's node; NULL for a server */
} SnaLuAddress;

/* Zeroes the record and fills it from the text, which is not changed; TRUE, or FALSE with
   X_ERR_NULL_POINTER for a NULL argument and X_ERR_VALUE_INVALID for a text without parts
   or with a part of more than 8 characters (the record may then be partly filled). */
X_API X_BOOL XipcLinkSnaParseLuAddress(X_CONST_STR text, SnaLuAddress *address);
/* 1 when both texts parse and name the same LU, partner LU and instance (the mode is not
   compared), else 0; a text that does not parse leaves its parse error set. */
X_API X_INT4 XipcLinkSnaCompareAddrs(X_CONST_STR address1, X_CONST_STR address2);

/* An SNA link endpoint, made and freed by the calls below. */
typedef struct SnaTokenStruct SnaToken;

/* A server endpoint for the address, or a client endpoint connected to it (the record's
   node names the partner's node), freed by XipcLinkSnaDestroy; NULL with
   X_ERR_NULL_POINTER for a NULL record, X_ERR_NO_MEMORY, or X_ERR_C when the SNA
   set-up fails (its status is in the SNA trace). */
X_API SnaToken *XipcLinkSnaCreateServer(SnaLuAddress *address);
X_API SnaToken *XipcLinkSnaCreateClient(SnaLuAddress *address);
/* A new endpoint for the next partner of a server endpoint, freed by XipcLinkSnaDestroy;
   NULL with X_ERR_NULL_POINTER, X_ERR_NO_MEMORY or X_ERR_C (the accept failed). */
X_API SnaToken *XipcLinkSnaAcceptClient(SnaToken *server);
/* Ends the endpoint's conversations and frees it; TRUE, or FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XipcLinkSnaDestroy(SnaToken *token);
/* Whether the endpoint is readable (mode 0) or writable or acceptable (1) within timeout
   whole seconds (-1.0: no limit): 1, or 0 with X_ERR_TIMEOUT when not ready,
   X_ERR_NULL_POINTER for a NULL token, X_ERR_VALUE_TOO_SMALL for another negative
   timeout. */
X_API X_INT4 XipcLinkSnaCheck(SnaToken *token, X_INT4 mode, X_REAL8 timeout);
/* The length sent or the count received (at most length, from one record), or -1 with
   X_ERR_WOULD_BLOCK (nothing to read yet, or the send was not accepted), X_ERR_END_OF_FILE (the
   partner ended the link), X_ERR_C (another failure; a record above 32767 bytes also
   sets the socket detail 10040); 0 with X_ERR_NULL_POINTER for a NULL token. */
X_API X_INT4 XipcLinkSnaSend(SnaToken *token, const void *buffer, X_INT4 length);
X_API X_INT4 XipcLinkSnaRecv(SnaToken *token, void *buffer, X_INT4 length);
/* Switches the endpoint blocking (1) or not (0); 1, or 0 with X_ERR_NULL_POINTER. */
X_API X_INT4 XipcLinkSnaSetBlockMode(SnaToken *token, X_INT4 mode);
/* Registers the window that receives the endpoint's readiness as message (wparam the
   token, lparam 1 data, 8 a partner to accept, 32 the link ended), for the events of mask
   (0 stops them; any other mask makes the token non-blocking); 0, or -1 with
   X_ERR_NULL_POINTER for a NULL token. */
X_API X_INT4 SnaWinAsyncNotify(SnaToken *token, X_PTR window, X_UINT4 message, X_INT4 mask);

/* ---- The SNA link's operations. Each returns 0 or a code: a CPI-C return code passed
   through, SNA_RC_BAD_TOKEN for a NULL or not established token or bad buffers,
   SNA_RC_TOO_BIG for a record above SNA_RECORD_MAX bytes, SNA_RC_ENDED when the partner
   ended the link and nothing is left, SNA_RC_REFUSED when a set-up is refused. The error
   number is left alone. */
#define SNA_RC_BAD_TOKEN 22
#define SNA_RC_TOO_BIG 10040
#define SNA_RC_ENDED 10054
#define SNA_RC_REFUSED (-1)
#define SNA_RECORD_MAX 32767
/* Roles of SnaInit and of accepted tokens. */
#define SNA_ROLE_SERVER 0
#define SNA_ROLE_CLIENT 1
#define SNA_ROLE_ACCEPTED 2
/* SnaRecv's wait without limit. */
#define SNA_WAIT_FOREVER 0xFFFFFFFFu

/* A time limit of SnaCheck: whole seconds and milliseconds (NULL: no limit). */
typedef struct SnaWaitTimeStruct {
    X_INT4 seconds;
    X_INT4 milliseconds;
} SnaWaitTime;

/* Sets up a zeroed token with its address as a server (role 0: the process's accept
   thread starts once) or a client (role 1: both conversations allocated and accepted by
   the partner); loads the CPI-C library first when needed. 0, SNA_RC_REFUSED or a CPI-C
   code. */
X_API X_INT4 SnaInit(SnaToken *token, X_INT4 role);
/* Fills the zeroed role-2 token from the next pair of conversations the accept thread has
   queued, waiting for one when the token is blocking; a non-blocking token with none
   queued is left as it was. 0, or SNA_RC_REFUSED for a token of another role. The server
   token is not used. */
X_API X_INT4 SnaAccept(SnaToken *server, SnaToken *token);
/* Sends one record of 1 to SNA_RECORD_MAX bytes; flags are only traced. */
X_API X_INT4 SnaSend(SnaToken *token, const void *buffer, X_INT4 length, X_UCHAR flags);
/* Delivers up to length bytes of one received record into buffer and their number into
   *received (0: nothing within the timeout). A non-blocking token waits up to timeout
   seconds (0: not at all), a blocking one until data arrives or the link ends. */
X_API X_INT4 SnaRecv(SnaToken *token, void *buffer, X_INT4 length, X_UINT4 timeout, X_UCHAR flags,
                     X_INT4 *received);
/* 1 when the token has data (mode 0) or is established or has a partner to accept (mode
   1), waiting up to time (NULL: no limit; 0 seconds: not at all); else 0. */
X_API X_INT4 SnaCheck(SnaToken *token, X_INT4 mode, const SnaWaitTime *time);
/* Makes the token blocking (mode non-zero) or not; 1, or 0 for a NULL token. */
X_API X_INT4 SnaSetBlockMode(SnaToken *token, X_INT4 mode);
/* Ends an established token's conversations and waits for its receive thread; the token
   itself stays the caller's. The code of cancelling the receive conversation, or
   SNA_RC_BAD_TOKEN (also for every server token, which leaves the accept thread running). */
X_API X_INT4 SnaTerm(SnaToken *token, X_INT4 ignored);

/* The receive record of SnaReceiveData, zeroed by the caller before each use. */
typedef struct SnaReceiveRecordStruct {
    X_INT4 data_received;    /* CPI-C data_received of the last Receive */
    X_INT4 received_length;  /* bytes delivered into the caller's buffer */
    X_INT4 status_received;  /* CPI-C status_received */
    X_INT4 rts_received;     /* CPI-C request_to_send_received */
    X_INT4 requested_length; /* the buffer length given to Receive */
    X_UCHAR flags;           /* bit 7: a Receive is outstanding */
} SnaReceiveRecord;

/* One record on the 8-byte CPI-C conversation: sent from buffer, or received into buffer
   (answering confirmations on the way) with the last Receive's values in *record. The
   CPI-C return code, 18 (deallocated normally) given as 0. Only once the CPI-C library is
   loaded (an SnaInit succeeded). */
X_API X_INT4 SnaSendData(X_UCHAR *conversation, const void *buffer, X_INT4 length);
X_API X_INT4 SnaReceiveData(X_UCHAR *conversation, void *buffer, X_INT4 length,
                            SnaReceiveRecord *record);

X_END_DECLS

#endif
