// Internal view of message files: the record, shared by the binary and text halves and by
// the connection layer's traffic log, which writes through the record's stream and buffer.
#pragma once

#include <plexcore/msg/file.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/str.h>

#include <csetjmp>
#include <cstdio>

#include "messages/packet/packet.h"

namespace plex::msg {

// What the text reader holds at one nesting level while a block is read: the message
// under construction and the value array being collected. A lexer error jumps back to
// the reader, which frees all of it; nothing here is held on the stack.
struct TextLevel {
    Xmsg msg;
    void *elements;    // the array being collected (texts or messages by kind)
    X_INT4 count;      // elements collected
    X_INT4 capacity;   // elements the array holds
    X_INT4 kind;       // 0 plain values, 1 owned texts, 2 owned messages
    X_UCHAR *bytes;    // the bytes of one utf8 text being collected
    X_INT4 byte_count; // bytes collected
    X_INT4 byte_capacity;
};

} // namespace plex::msg

struct XmsgFileStruct {
    char *name;  // "<NONE>" for a wrapped stream
    X_INT4 mode; // X_MSG_FILE_...
    X_INT4 owns; // 1 when the record opened the stream and closes it
    FILE *file;  // the stream
    XutLex lex;  // the text reader's lexer; NULL after a syntax error
    std::jmp_buf jump;
    X_INT4 binary;                                         // the file holds packets
    XutBuf buf;                                            // one packet (binary records)
    X_UINT2 int_format, real_format, char_format, version; // of a binary file
    X_INT8 size_seen; // the file's size when last asked (binary readers)
    X_INT4 depth;     // levels in use while a block is read
    plex::msg::TextLevel levels[plex::msg::packet::kMaxNesting];
};

namespace plex::msg {

// Binary half: the next packet as a new message, and one message as a packet, in the
// file's formats.
bool FileBinaryRead(XmsgFile file, Xmsg *msg) noexcept;
bool FileBinaryWrite(XmsgFile file, Xmsg msg) noexcept;
// Text half: the next block as a new message (the record's lexer set), one message as a
// block.
bool FileTextRead(XmsgFile file, Xmsg *msg) noexcept;
bool FileTextWrite(XmsgFile file, Xmsg msg) noexcept;
// Frees what an interrupted text read left in the record's levels.
void FileTextUnwind(XmsgFile file) noexcept;

} // namespace plex::msg
