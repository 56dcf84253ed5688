/* Utility foundation: service and daemon frame.
 *
 * Turns a program into a daemon that can also be installed and run as a service. The
 * program hands XutDaemonInit its names, a daemon record (three functions and its
 * command line) and its version; the frame reads the daemon switches, prints a banner,
 * installs or removes the service record, runs the program in the foreground as a
 * service (SIGTERM is then the stop control) or as a plain daemon (SIGINT requests a
 * stop), and reports an access violation inside the program as a fatal error. The frame
 * keeps its state for the life of the process; the stop flag, once set, stays set. The
 * stop calls may be made from any thread.
 *
 * Switches (any letter case): "-no_banner", "-verbose", "-version", "-username NAME",
 * "-password PASSWORD", "-password_file PATH", "-service", "-install", "-demandstart",
 * "-autostart", "-uninstall". A password given with "-password" is hidden from the
 * process's command line at once, but other users may have seen it before; pass it with
 * "-password_file", a file of the user's own that no one else may read or write, whose
 * first line is the password. */
#ifndef PLEXCORE_UT_DAEMON_H
#define PLEXCORE_UT_DAEMON_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The program's part: init (argument count, vector) is called first, then main (the
 * daemon's work, which polls XutDaemonStopCheck); finish, when not NULL, is called last
 * and its result replaces main's. The count and vector are the command line. */
typedef struct XutDaemonRecordStruct {
    void (*init)(X_INT4 argc, X_STR *argv);
    X_INT4 (*main)(void);
    X_INT4 (*finish)(void);
    X_INT4 argc;
    X_STR *argv;
} XutDaemonRecord;

/* Reads the switches (removing "-no_banner", "-install", "-username", "-password" and
 * "-password_file" with their values from the record's vector), prints the banner, and
 * then installs, removes or runs the service, or runs the daemon (XutDaemonMain).
 * Returns the result of the install, removal or service run, TRUE after a daemon run;
 * FALSE for "-version", a refused argument with "-install" (message 5239) or a password
 * file that cannot be used; error 3 for a NULL name or record. The version is the
 * library's when NULL. Call it once, from the program's main thread. */
X_API X_BOOL XutDaemonInit(X_CONST_STR service_name, X_CONST_STR display_name,
                           XutDaemonRecord *record, X_CONST_STR version);
/* Calls init, main and finish of the record given to XutDaemonInit and returns the
 * result; an access violation in them is a fatal error (then -1 when fatal errors
 * return). */
X_API X_INT4 XutDaemonMain(X_INT4 argc, X_STR *argv);
/* Prints "name version", then, unless short_banner is set, the copyright and support
 * notices. */
X_API void XutDaemonInitBanner(X_CONST_STR name, X_INT4 short_banner, X_CONST_STR version);

/* TRUE once a stop has been requested; the first call reports the service running. */
X_API X_BOOL XutDaemonStopCheck(void);
/* Requests a stop (reporting stop pending): TRUE for the first request, FALSE later. */
X_API X_BOOL XutDaemonStopRequest(void);
/* Print that SIGINT (or SIGXFSZ) interrupted the process, through XutVerbose, and
 * request a stop. Ordinary functions: never called in signal context. */
X_API void XutDaemonHandleSigint(void);
X_API void XutDaemonHandleSigxfsz(void);

/* TRUE when "-service" was given. */
X_API X_BOOL XutDaemonIsService(void);
/* The user name given with "-username", or NULL; the frame owns it. */
X_API X_CONST_STR XutDaemonGetUsername(void);
/* NULL without a user name, else the password, "" when none was given; the frame owns
 * it. */
X_API X_CONST_STR XutDaemonGetPassword(void);

/* The service run: TRUE after the service has run and stopped; FALSE when the service
 * has no record. */
X_API X_BOOL XutWinScmStartup(X_CONST_STR service_name, X_CONST_STR display_name);
/* The service's main function and its control handler, called by the service run. */
X_API void XutWinScmMain(X_INT4 argc, X_STR *argv);
X_API void XutWinScmControl(X_UINT4 control);
/* Reports the service's state, exit code and wait hint (ms) while a service runs. */
X_API void XutWinScmStatusReport(X_INT4 state, X_INT4 exit_code, X_INT4 wait_hint);
/* Install and remove the service record of this program (messages 5227 to 5238);
 * TRUE on success. */
X_API X_BOOL XutWinScmInstall(X_CONST_STR service_name, X_CONST_STR display_name);
X_API X_BOOL XutWinScmUninstall(X_CONST_STR service_name, X_CONST_STR display_name);

X_END_DECLS

#endif
