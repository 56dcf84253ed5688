/* Security: credentials and security drivers (Xsm...).

   Credentials are a typed block of bytes a client presents for authentication: made by the
   caller, cloned, or read from the auth data file named by option "_auth_data_file".
   Whoever makes a credentials record owns it and frees it with XsmCredentialsDestroy; a
   record is used by one owner at a time. The record is declared in full so that a driver
   can read it; the library never interprets its type.

   A security driver is a named table of four operations in one process-wide registry,
   whose names compare without regard to case. The application registers a driver with
   XsmDriverCreate, or XsmDriverLookup loads the security driver module of the name (the
   plug-in libxsd_<name>50.so, on the library path or in the library's plug-in folder),
   whose entry point "XsdInit" registers it. The registry owns its drivers; it is safe from
   any thread once the thread switch is on. A driver device is one bound instance of a
   driver: its owner serialises its use and destroys it before the driver.

   A security manager (Xsm) authenticates credentials and authorises access to resources
   through the device of the driver it is opened with, or, opened without a driver, by the
   options "_sm_auto_auth" and "sm_accept_null_credentials". XsmInit must run before any
   manager call. A manager is made closed by XsmCreate, opened and closed any number of
   times, and freed by XsmDestroy. After XsmInitThreads a manager may be used from any
   thread: requests run in parallel, never with an open or close of the same manager, and
   each manager opened in thread mode runs a processor thread that carries out the Ex
   requests and hands their completion to the caller's event dispatch manager. */
#ifndef PLEXCORE_IPC_SM_H
#define PLEXCORE_IPC_SM_H

#include <plexcore/conn/edm.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Error numbers of the security family; their texts are the security manager's own. */
#define X_ERR_SM_INCOMPATIBLE_VERSION 27000    /* Incompatible driver version */
#define X_ERR_SM_NOT_INITIALIZED 27001         /* SM module not initialized */
#define X_ERR_SM_NOT_OPENED 27002              /* SM not opened */
#define X_ERR_SM_CHALLENGE 27003               /* SM responds with a challenge */
#define X_ERR_SM_CHALLENGE_REFUSED 27004       /* SM did not accept the module challenge */
#define X_ERR_SM_INVALID_MODULE 27005          /* Invalid security driver module */
#define X_ERR_SM_MODULE_CHALLENGE_FAILED 27006 /* Security driver module challenge failed */
#define X_ERR_SM_MODULE_MISSING 27007          /* Security driver module does not exist */
#define X_ERR_SM_DRIVER_NOT_REGISTERED 27008   /* Security driver failed to register */
#define X_ERR_SM_NO_BOUND_DEVICE 27009         /* No bound device */

/* Credentials: the record's own block of length bytes, of a kind agreed between the
   application, the driver and the server. */
typedef struct XsmCredentialsStruct {
    X_UINT4 type;
    X_UCHAR *data;
    X_INT4 length;
} XsmCredentialsStruct;
typedef XsmCredentialsStruct *XsmCredentials;

typedef struct XsmDriverStruct *XsmDriver;
typedef struct XsmDriverDeviceStruct *XsmDriverDevice;

/* The operations of a driver. create_device stores the new device's handle and returns
   TRUE, or FALSE with an error number of its own; authenticate checks credentials (NULL
   included); authorize decides access to count resources and writes one result word per
   resource; destroy_device ends the device (its result is ignored). What the resource, raid
   and result words mean is the driver's business. */
typedef X_BOOL (*XsmDriverCreateDeviceFunc)(X_PTR *handle);
typedef X_BOOL (*XsmDriverAuthenticateFunc)(X_PTR handle, XsmCredentials credentials);
typedef X_BOOL (*XsmDriverAuthorizeFunc)(X_PTR handle, X_INT4 count, X_INT4 *resources,
                                         X_INT4 *raids, XsmCredentials credentials,
                                         X_INT4 *results);
typedef X_BOOL (*XsmDriverDestroyDeviceFunc)(X_PTR *handle);

/* The entry point "XsdInit" of a security driver module. It is called with version 1, an
   empty challenge (challenge_length 0) and a response buffer of *response_length (256)
   bytes; it registers its driver with XsmDriverCreate under the name that was looked up,
   leaves *response_length at 0 and returns TRUE, or returns FALSE with an error number of
   its own. */
typedef X_BOOL (*XsdInitFunc)(int version, char *challenge, int challenge_length, char *response,
                              int *response_length);

/* New credentials of the type with their own copy of length bytes of data (zero bytes when
   data is NULL) in *credentials; TRUE, or FALSE with *credentials unchanged:
   X_ERR_NULL_POINTER (credentials NULL), X_ERR_VALUE_TOO_SMALL (length below 0),
   X_ERR_NO_MEMORY. The caller frees them with XsmCredentialsDestroy. */
X_API X_BOOL XsmCredentialsCreate(X_UINT4 type, const void *data, X_INT4 length,
                                  XsmCredentials *credentials);
/* The credentials of the auth data file named by option "_auth_data_file" in
   *credentials: TRUE with NULL when the option has no value (or an empty one), TRUE with
   new credentials the caller frees, or FALSE with NULL and X_ERR_VALUE_INVALID when the
   file cannot be opened, is no regular file, can be read or written by group or others
   (with a warning), or is not its 8-byte head and exactly the data its length word gives;
   X_ERR_NULL_POINTER when credentials is NULL, X_ERR_NO_MEMORY. */
X_API X_BOOL XsmCredentialsCreateFromOption(XsmCredentials *credentials);
/* A copy of the credentials, with its own block, in *copy (NULL for NULL credentials);
   TRUE, or FALSE with *copy unchanged: X_ERR_NULL_POINTER (copy NULL), X_ERR_NO_MEMORY.
   The caller frees the copy. */
X_API X_BOOL XsmCredentialsClone(XsmCredentials credentials, XsmCredentials *copy);
/* Wipes and frees *credentials (NULL is nothing to free) and sets it to NULL; TRUE, or
   FALSE with X_ERR_NULL_POINTER when credentials is NULL. */
X_API X_BOOL XsmCredentialsDestroy(XsmCredentials *credentials);

/* Creates the driver registry when it does not exist yet; TRUE, or FALSE with
   X_ERR_NO_MEMORY. */
X_API X_BOOL XsmDriverInit(void);
/* Registers a driver of the operations under a copy of the name; TRUE, or FALSE with
   X_ERR_NULL_POINTER (name NULL), X_ERR_VALUE_INVALID (an operation NULL),
   X_ERR_ALREADY_EXISTS (the name registered, in any case), X_ERR_NO_MEMORY. The registry
   owns the driver: XsmDriverLookup finds it again. */
X_API X_BOOL XsmDriverCreate(X_CONST_STR name, XsmDriverCreateDeviceFunc create_device,
                             XsmDriverAuthenticateFunc authenticate,
                             XsmDriverAuthorizeFunc authorize,
                             XsmDriverDestroyDeviceFunc destroy_device);
/* The driver of the name in *driver, loading its security driver module when none is
   registered; TRUE, or FALSE with *driver NULL: X_ERR_NULL_POINTER (name NULL, or driver
   NULL with nothing stored), X_ERR_VALUE_INVALID (the name is not a plain name of letters,
   digits, "_", "-" and "."), X_ERR_SM_MODULE_MISSING, X_ERR_SM_INVALID_MODULE (no
   "XsdInit"), the entry point's own error when it fails, X_ERR_SM_MODULE_CHALLENGE_FAILED
   (it answered with a response), X_ERR_SM_DRIVER_NOT_REGISTERED (it registered no driver
   of the name). A loaded module stays loaded. */
X_API X_BOOL XsmDriverLookup(X_CONST_STR name, XsmDriver *driver);
/* Removes *driver from the registry, frees it and sets *driver to NULL; TRUE, or FALSE
   with X_ERR_NULL_POINTER (driver or *driver NULL). No device of the driver may be left. */
X_API X_BOOL XsmDriverDestroy(XsmDriver *driver);

/* A new device of the driver in *device, made by the driver's create_device; TRUE, or
   FALSE with *device unchanged and create_device's error, X_ERR_NULL_POINTER (driver or
   device NULL) or X_ERR_NO_MEMORY (create_device is then not called). Otherwise the
   result is create_device's. The caller frees the device with XsmDriverDeviceDestroy. */
X_API X_BOOL XsmDriverDeviceCreate(XsmDriver driver, XsmDriverDevice *device);
/* The driver's answer for the device: authenticate(handle, credentials) and
   authorize(handle, count, resources, raids, credentials, results); FALSE with
   X_ERR_NULL_POINTER when device is NULL, else the driver's result and error. */
X_API X_BOOL XsmDriverDeviceAuthenticate(XsmDriverDevice device, XsmCredentials credentials);
X_API X_BOOL XsmDriverDeviceAuthorize(XsmDriverDevice device, X_INT4 count, X_INT4 *resources,
                                      X_INT4 *raids, XsmCredentials credentials, X_INT4 *results);
/* Ends *device through the driver's destroy_device, frees it and sets it to NULL (NULL is
   nothing to end); TRUE, or FALSE with X_ERR_NULL_POINTER when device is NULL. */
X_API X_BOOL XsmDriverDeviceDestroy(XsmDriverDevice *device);

/* ---- Security managers. Every call below but the completion-data calls fails with
   X_ERR_SM_NOT_INITIALIZED before XsmInit, and with X_ERR_NULL_POINTER for a NULL manager
   or out pointer. */

typedef struct XsmStruct *Xsm;

typedef struct XsmAuthenticateCompletionDataStruct *XsmAuthenticateCompletionData;
typedef struct XsmAuthorizeCompletionDataStruct *XsmAuthorizeCompletionData;

/* Called once, in the thread that dispatches the request's event dispatch manager, with the
   manager, the request's completion data and the caller's argument. The data is the
   library's: it is freed as soon as the function returns. */
typedef void (*XsmAuthenticateCompletionFunc)(Xsm sm, XsmAuthenticateCompletionData data,
                                              X_PTR argument);
typedef void (*XsmAuthorizeCompletionFunc)(Xsm sm, XsmAuthorizeCompletionData data, X_PTR argument);

/* What an authentication request carries and gives back: status TRUE or FALSE (0 until
   done), the error number of a FALSE status (else 0), and the request's own copies. */
typedef struct XsmAuthenticateCompletionDataStruct {
    X_INT4 status;
    X_INT4 error;
    Xedm edm;
    XsmCredentials credentials;
    XsmAuthenticateCompletionFunc completion;
    X_PTR argument;
} XsmAuthenticateCompletionDataStruct;

/* The same for an authorization; results holds the driver's count result words. */
typedef struct XsmAuthorizeCompletionDataStruct {
    X_INT4 status;
    X_INT4 error;
    Xedm edm;
    X_INT4 count;
    X_INT4 *resources;
    X_INT4 *raids;
    XsmCredentials credentials;
    X_INT4 *results;
    XsmAuthorizeCompletionFunc completion;
    X_PTR argument;
} XsmAuthorizeCompletionDataStruct;

/* Registers the security manager's error texts, creates the driver registry and the
   options "_trace_level_sm", "_trace_file_sm", "_sm_auto_auth" (TRUE), "sm_security_driver"
   and "sm_accept_null_credentials" (TRUE) once; TRUE, or FALSE with X_ERR_NO_MEMORY or the
   option layer's error (a later call tries again). */
X_API X_BOOL XsmInit(void);
/* XsmInit, then the thread switch of the utility layer and of event dispatch managers, and
   the manager's own thread mode, once; TRUE, or XsmInit's failure. */
X_API X_BOOL XsmInitThreads(void);

/* A new closed manager in *sm with its lock and its trace (bound to "trace_level",
   "trace_file", "_trace_level_sm" and "_trace_file_sm"); TRUE, or FALSE with *sm unchanged:
   X_ERR_NO_MEMORY, or the trace layer's error when an option of the manager's own trace is
   missing. The caller frees it with XsmDestroy. */
X_API X_BOOL XsmCreate(Xsm *sm);
/* Opens a closed manager with the device of the named driver, or of option
   "sm_security_driver" when driver_name is NULL, or with no device when neither names one,
   and reads the options; TRUE (also for a manager already open, which stays as it is), or
   FALSE with the manager closed and the error of XsmDriverLookup, of the driver's
   create_device, X_ERR_NO_MEMORY, or the thread layer's error when the processor thread
   cannot start. */
X_API X_BOOL XsmOpen(Xsm sm, X_CONST_STR driver_name);
/* Closes an open manager: the processor thread ends (queued Ex requests complete with
   X_ERR_SM_NOT_OPENED first) and the device is destroyed; TRUE, or FALSE with
   X_ERR_SM_NOT_OPENED for a closed manager. Not from a completion function or driver
   operation of the same manager. */
X_API X_BOOL XsmClose(Xsm sm);
/* Closes the manager when open (a closed one leaves X_ERR_SM_NOT_OPENED set), frees it and
   sets *sm to NULL; TRUE, or FALSE when its trace could not be unbound (it is freed all the
   same). No other thread may use the manager then, and a completion still queued in a
   caller's manager is given the freed manager's address, which it may not use. */
X_API X_BOOL XsmDestroy(Xsm *sm);

/* Checks credentials (NULL included): the device's answer, or without a device TRUE when
   the options accept them, else FALSE with X_ERR_SM_NO_BOUND_DEVICE (credentials) or
   X_ERR_VALUE_INVALID (NULL credentials); X_ERR_SM_NOT_OPENED for a closed manager. */
X_API X_BOOL XsmAuthenticate(Xsm sm, XsmCredentials credentials);
/* Sets the count result words to 0 (also when the manager is closed), then decides like
   XsmAuthenticate; with a device, its authorize writes the results, else they stay 0.
   X_ERR_VALUE_INVALID for a negative count, X_ERR_NULL_POINTER for a NULL array with a
   count above 0. */
X_API X_BOOL XsmAuthorize(Xsm sm, X_INT4 count, X_INT4 *resources, X_INT4 *raids,
                          XsmCredentials credentials, X_INT4 *results);
/* The asynchronous forms. On a manager with a processor thread the request is posted: FALSE
   with X_ERR_OPERATION_PENDING, and completion later runs in the thread dispatching edm
   with status, error and (for authorization) the data's own results; the caller's results
   are only set to 0. Otherwise (outside thread mode, or a manager opened before it) they
   return the synchronous answer and call no completion. X_ERR_SM_NOT_OPENED for a closed
   manager; X_ERR_NULL_POINTER for a NULL edm or completion and X_ERR_NO_MEMORY when a
   request is to be posted. A request queued when the manager closes completes with
   X_ERR_SM_NOT_OPENED; one whose edm is destroyed first is lost with its data. */
X_API X_BOOL XsmAuthenticateEx(Xsm sm, XsmCredentials credentials, Xedm edm,
                               XsmAuthenticateCompletionFunc completion, X_PTR argument);
X_API X_BOOL XsmAuthorizeEx(Xsm sm, X_INT4 count, X_INT4 *resources, X_INT4 *raids,
                            XsmCredentials credentials, X_INT4 *results, Xedm edm,
                            XsmAuthorizeCompletionFunc completion, X_PTR argument);
/* Answers a challenge: a challenge other than NULL is refused with
   X_ERR_SM_CHALLENGE_REFUSED; otherwise *response_size is 0 and the result TRUE (the
   manager and challenge_size are not examined). X_ERR_NULL_POINTER for a NULL
   response_size. */
X_API X_BOOL XsmChallenge(Xsm sm, X_PTR challenge, X_INT4 challenge_size, X_INT4 *response_size);

/* ---- Completion data, needing no XsmInit. Create makes the record in *data with status
   and error 0, its own clone of the credentials and (authorization) its own copies of the
   count words of each array; TRUE, or FALSE with *data unchanged: X_ERR_NULL_POINTER (data
   NULL, or an array NULL with a count above 0), X_ERR_VALUE_INVALID (count below 0),
   X_ERR_NO_MEMORY. Destroy frees the record and its copies and sets *data to NULL (NULL is
   nothing to free); FALSE with X_ERR_NULL_POINTER for a NULL address. */
X_API X_BOOL XsmAuthenticateCompletionDataCreate(Xedm edm, XsmCredentials credentials,
                                                 XsmAuthenticateCompletionFunc completion,
                                                 X_PTR argument,
                                                 XsmAuthenticateCompletionData *data);
X_API X_BOOL XsmAuthorizeCompletionDataCreate(Xedm edm, X_INT4 count, X_INT4 *resources,
                                              X_INT4 *raids, XsmCredentials credentials,
                                              X_INT4 *results,
                                              XsmAuthorizeCompletionFunc completion, X_PTR argument,
                                              XsmAuthorizeCompletionData *data);
X_API X_BOOL XsmAuthenticateCompletionDataDestroy(XsmAuthenticateCompletionData *data);
X_API X_BOOL XsmAuthorizeCompletionDataDestroy(XsmAuthorizeCompletionData *data);

X_END_DECLS

#endif
