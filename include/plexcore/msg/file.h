/* Message layer: message files.

   A message file holds a sequence of messages in binary form (a 16-byte header, then the
   message packets in the file's data formats) or in text form (one readable block per
   message, through its type's grammar or in verbose form). XmsgFileCreate opens a file by
   name and XmsgFileCreateFromFile wraps a stream the caller keeps open; XmsgFileDestroy
   closes what the record opened and frees the record. Modes: 0 read, 1 write text, 2
   write binary, 3 append (binary to a binary file, else text). A record belongs to one
   thread at a time; messages read are the caller's. */
#ifndef PLEXCORE_MSG_FILE_H
#define PLEXCORE_MSG_FILE_H

#include <stdio.h>

#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XmsgFileStruct *XmsgFile;

/* The modes of a message file. */
#define X_MSG_FILE_READ 0
#define X_MSG_FILE_WRITE_TEXT 1
#define X_MSG_FILE_WRITE_BINARY 2
#define X_MSG_FILE_APPEND 3

/* Opens a named file in a mode. Error 3 for a NULL name, 7 for another mode, the open's
   error for a file that cannot be opened, 14 for a binary file of another version, 505
   for a binary header of unknown formats or a text whose first token is malformed, 1 when
   the binary header cannot be written or the end of the file cannot be found, 30. The
   caller destroys the record. */
X_API XmsgFile XmsgFileCreate(X_CONST_STR name, X_INT4 mode);
/* Wraps an open stream for text: mode 0 reads, 1 writes, 3 appends. Error 3 for a NULL
   stream, 7 for another mode, 505 as for XmsgFileCreate, 30. The stream stays the
   caller's: destroying the record does not close it. */
X_API XmsgFile XmsgFileCreateFromFile(FILE *file, X_INT4 mode);
/* Reads the next message into *msg (the caller destroys it). Error 3 for a NULL record or
   out pointer, or a text reader whose lexer a syntax error ended; 7 for a writing record
   (or a text record opened for appending); 10 at the end of the file; 505 for a malformed
   block or packet (the message under construction is freed; a text reader has no lexer
   after it); 1 for a failed read; the packet's own errors. */
X_API X_BOOL XmsgFileRead(XmsgFile file, Xmsg *msg);
/* Writes one message and flushes. Error 3 for a NULL record or message or a record
   without a stream, 7 for a reading record, 507 for an invalid message, 510 for a field
   that does not fit the type's grammar or cannot be read (the text block is ended first),
   1 for a failed write, the serialiser's errors. */
X_API X_BOOL XmsgFileWrite(XmsgFile file, Xmsg msg);
/* Closes the stream when the record opened it and frees the record. Error 3 for NULL. */
X_API X_BOOL XmsgFileDestroy(XmsgFile file);

X_END_DECLS

#endif
