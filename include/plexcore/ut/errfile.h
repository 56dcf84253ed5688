/* Utility foundation: error file reports.
 *
 * A report prints a numbered entry of the error file <ZBERRDIR, else ZBHOME>/error/errors.txt
 * on the standard output stream: the entry's expert or novice text (by the feedback level),
 * with "$name" words replaced by the values of the entry's named parameters. The values are
 * stored first, in ten slots, each from a printf-style format holding one conversion. The
 * file is opened by the first report and stays open until XutErrCloseFile; the slots are
 * emptied by every report. The facility's own problems are printed, never set as error
 * numbers. All its state (file, threshold, feedback level, slots) is process-wide and takes
 * no lock: one thread at a time. */
#ifndef PLEXCORE_UT_ERRFILE_H
#define PLEXCORE_UT_ERRFILE_H

#include <setjmp.h>

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Opens the error file for reading (a file already open stays); FALSE with a printed
 * message when neither ZBERRDIR nor ZBHOME is set or the file cannot be opened. */
X_API X_BOOL XutErrOpenFile(void);
/* Closes the error file; TRUE when none is open, FALSE with a message when closing fails. */
X_API X_BOOL XutErrCloseFile(void);

/* Store the severity threshold (entries below it are not printed) or the feedback level
 * (0 novice, 2 the "no_output" section, any other expert) unchecked, and return it. */
X_API X_INT4 XutErrSeveritySet(X_INT4 level);
X_API X_INT4 XutErrFeedbackSet(X_INT4 level);
/* Return the stored severity threshold or feedback level (both 0 at start). */
X_API X_INT4 XutErrSeverityGet(void);
X_API X_INT4 XutErrFeedbackGet(void);

/* Stores parameter slot number (1 to 10) from a format holding one conversion (flags,
 * width, precision, an optional h, l or L, one of "diouxXfeEgGcs"; "%%" anywhere) and the
 * address of the value: a double for reals, a long for "l", a 16-bit integer for "h", a
 * char for "c", an int otherwise, and for "s" the text itself (NULL stores "(null)"). The
 * slot keeps copies. FALSE with a printed message for a NULL format or value, a bad number
 * or format; the slot then stays as it was. Error 30 when a copy cannot be allocated. */
X_API X_BOOL XutErrParamSet(X_INT4 number, X_CONST_STR format, const void *value);
/* Empties all ten slots. */
X_API void XutErrClearParams(void);

/* Stores the pairs of format and value (ended by a NULL format) into slots 1, 2, ..., sets
 * the error number, prints the entry of that number and empties the slots. A refused pair
 * ends the call at once: nothing printed, no error number set. Pairs beyond the tenth are
 * not read (a message says so). func_name NULL prints "unknown_func_name". */
X_API void XutErrReportParams(X_CONST_STR func_name, X_INT4 error_number, ...);
X_API void XutErrVReportParams(X_CONST_STR func_name, X_INT4 error_number, va_list args);
/* Reports as XutErrReportParams, then longjmp (buffer, 1); a NULL buffer means the
 * library's own, which runs the default action (message 5242, XutExit (2)) until the
 * application arms it. Never returns. Use it only where no C++ frame with destructors lies
 * between the setjmp and this call. */
X_API void XutErrReportParamsJmp(X_CONST_STR func_name, X_INT4 error_number, jmp_buf buffer,
                                 ...) X_NORETURN;

/* The library's own jump buffer; an application may arm it with setjmp. */
X_API jmp_buf *XutErrGetJumpBufferPtr(void);

X_END_DECLS

#endif
