/* Utility foundation: command and daemon spawning.
 *
 * Runs other programs: a shell command line through /bin/sh -c (in the foreground, with a
 * time-out, or in the background when it ends in "&"), a program with a time-out whose
 * process group can be interrupted, and a daemon that is started once even when several
 * processes ask for it at the same moment. A child gets standard input, output and error
 * and the environment, nothing else; a child that the call does not wait for is reaped
 * when it ends. Every call may be made from any thread. Success leaves the caller's
 * error number as it was. */
#ifndef PLEXCORE_UT_SPAWN_H
#define PLEXCORE_UT_SPAWN_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Runs the command through /bin/sh -c and waits for it; a command whose last non-blank
 * character is "&" (never the first) starts without a wait, the "&" cut. Returns the exit
 * status (128 + the signal for one ended by a signal; 0 in the background), or -1 with
 * error 2 when it cannot start (3 for a NULL command). */
X_API X_INT4 XutSystem(X_CONST_STR command);

/* As XutSystem, waiting at most timeout seconds (0.0: no wait); new_group 1 starts it in a
 * process group of its own, which gets SIGINT at the time-out and SIGKILL 5 s later.
 * TRUE with *status when it ended within the time-out or started in the background;
 * FALSE with error 9 at the time-out (*status 259 while it runs on with new_group 0),
 * 2 when it cannot start, 3 for a NULL command or status, 4 for a negative time-out,
 * 7 for a new_group other than 0 or 1. */
X_API X_BOOL XutSystemTimeout(X_CONST_STR command, X_REAL8 timeout, X_INT4 new_group,
                              X_INT4 *status);

/* As XutSystemTimeout without the shell: the command line is split into the program
 * (searched on PATH) and its arguments; -1.0 waits for ever. FALSE with error 2 and
 * message 5164 when it cannot start, 7 with message 5080 when the line cannot be read. */
X_API X_BOOL XutWinSpawnCommand(X_CONST_STR command_line, X_REAL8 timeout, X_INT4 new_group,
                                X_INT4 *status);

/* Starts a daemon in a session of its own, once per command line among all processes of
 * the user: a caller that finds the same line being started waits until that start is
 * over and returns TRUE with *exited 0. "> file" or ">> file" in the line sends the
 * daemon's output and errors to the file (created 0600; ">>" appends). Waits timeout
 * seconds: TRUE with *exited 0 when the daemon still runs, 1 when it ended. FALSE with
 * error 2 (message 5167, *exited 1) when it cannot start, 7 (message 5080) when the line
 * cannot be read, 3 for a NULL argument. The title and hide flag are not used here. */
X_API X_BOOL XutWinSpawnDaemon(X_CONST_STR command_line, X_REAL8 timeout, X_CONST_STR title,
                               X_INT4 hide, X_INT4 *exited);

X_END_DECLS

#endif
