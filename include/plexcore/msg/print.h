/* Message layer: printing messages, message types and header-extension properties.

   The printers write a fixed, line-oriented text through a print function the caller
   passes (printf-like, as XutOut), so the same text can go to the output, the debug file
   or a trace. Nested messages are indented by a process-wide level that each nested block
   raises by two for its duration, under the process mutex; lines of different threads may
   interleave, but a nested block is printed whole while one thread holds the mutex. The
   printers keep nothing: the caller keeps the message unchanged while it is printed. */
#ifndef PLEXCORE_MSG_PRINT_H
#define PLEXCORE_MSG_PRINT_H

#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* A print function: a format and its arguments (at most 16), printf-like; its result is
   not used. */
typedef int (*XmsgPrintFunc)(X_CONST_STR format, ...);

/* Prints the header items, the properties and every field. FALSE when a field that cannot
   be printed, or a message nested deeper than the layer's limit, ended the printing
   (error 5). Error 3 for a NULL message or function, 507 for an invalid message. */
X_API X_BOOL XmsgTestPrint(Xmsg msg, XmsgPrintFunc print);
/* Prints the properties of the header-extension buffer (nothing when it is empty); the
   buffer's read position moves. Error 3, 507. */
X_API X_BOOL XmsgTestPrintExtProps(Xmsg msg, XmsgPrintFunc print);
/* Prints a type's attributes and its parsed grammar. Error 3 for a NULL type or
   function. */
X_API X_BOOL XmsgTestPrintMt(XmsgMt mt, XmsgPrintFunc print);

/* Prints catalog message 151 with the current time (when the catalog trace wants level
   2), then the message through XutOut and through XutDebug. Error 3, 507. */
X_API X_BOOL XmsgTestPrintError(Xmsg msg);

X_END_DECLS

#endif
