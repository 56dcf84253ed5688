/* Utility foundation: frame pacing and interrupt guard.

   The frame clock paces a loop to the option frame_interval; the interrupt counter counts
   the SIGINTs the process receives once XutInterruptInit has installed its handler, which
   only records them. Both are process-wide and safe from any thread. */
#ifndef PLEXCORE_UT_PACE_H
#define PLEXCORE_UT_PACE_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Mode 0 checks the frame, mode 1 sleeps the rest of it; FALSE with X_ERR_TIMEOUT on an overrun. */
X_API X_BOOL XutFrameCheck(X_INT4 mode);
X_API X_BOOL XutFrameReset(void);
X_API X_INT4 *XutFrameCountGetPtr(void);

/* SIGINT: counted; past ZB_INTERRUPT_MAX (default 5) the process aborts. */
X_API X_BOOL XutInterruptInit(void);
X_API void XutSigintHandler(int signal_number);
X_API X_INT4 XutInterruptGet(void);
X_API X_INT4 XutInterruptIncr(void);
X_API X_INT4 XutInterruptSet(X_INT4 count);
X_API X_INT4 XutInterruptReset(void);

/* I/O during which SIGINT is ignored; each returns the C library's result. */
X_API X_INT4 XutReadAtomic(X_INT4 fd, X_PTR buffer, X_UINT4 length);
X_API X_INT4 XutWriteAtomic(X_INT4 fd, const void *buffer, X_UINT4 length);
X_API X_INT4 XutUnlinkAtomic(X_CONST_STR path);
X_API X_INT4 XutFsyncAtomic(X_INT4 fd);

X_END_DECLS

#endif
