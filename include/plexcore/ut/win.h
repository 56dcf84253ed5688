/* Utility foundation: Windows helpers.

   The helpers of the Windows family, here over the platform layer: the sockets layer's
   start and end, address arithmetic, sleeping, the registry's values of the product and
   output to a list box or a redirection file. Process-wide and safe from any thread. */
#ifndef PLEXCORE_UT_WIN_H
#define PLEXCORE_UT_WIN_H

#include <stdarg.h>

#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The sockets layer: started once per process, ended by XutExit's handlers. */
X_API void XutWinStartWinsock(void);
X_API void XutWinEndWinsock(void);
/* Closes a socket descriptor once: 0, or -1 with the socket error. */
X_API X_INT4 XutWinCloseSocket(X_INT4 socket);

/* Classful IPv4 arithmetic; addresses in network byte order, numbers in host order. */
X_API X_UINT4 XutWinNetof(X_UINT4 address);
X_API X_UINT4 XutWinLnaof(X_UINT4 address);
X_API X_UINT4 XutWinMakeaddr(X_UINT4 network, X_UINT4 host);

/* Sleep for the seconds given (the safe form goes on after an interrupt), the platform's
   version numbers, the heap's size and the process's CPU use. */
X_API void XutWinSleep(X_REAL8 seconds);
X_API void XutWinSafeSleep(X_REAL8 seconds);
X_API X_INT4 XutWinVersionInfo(X_INT4 *major, X_INT4 *minor);
X_API X_SIZE XutWinGetCurrentSbrk(void);
/* Kind 0: this process's CPU use since the previous call, in percent of all processors. */
X_API X_BOOL XutProcInfo(X_INT4 kind, X_REAL8 *percent);

/* Values of the product's registry key. */
X_API X_STR XutWinGetenv(X_CONST_STR name);
X_API X_STR XutWinGetenvEx(X_CONST_STR name, X_CONST_STR key_path);
X_API X_BOOL XutWinGetDaemonCmd(X_CONST_STR value_name, X_CONST_STR default_cmd,
                                XutSafeString *command);

/* Output to a list box and to a redirection file named on the command line. */
X_API X_BOOL XutWinSetOutputListBox(X_PTR window, X_INT4 max_lines);
X_API int XutWinOut(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
X_API int XutWinOutRedirect(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
X_API X_BOOL XutWinRedirect(X_INT4 *argc, X_STR *argv);
X_API void XutWinCloseRedirFile(void);

X_END_DECLS

#endif
