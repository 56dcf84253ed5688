// Message files: the record, opening by name or over a stream, the binary header, and the
// read and write calls that hand each record to its binary or text half.
#include <plexcore/msg/file.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/str.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/file.h"
#include "messages/msg.h"

namespace {

// Opens message files and routes reads and writes to the binary or text code. The create calls
// build one record per file; when opening by name for reading or appending, Probe looks for the
// 16-byte header and marks the record binary if it is there. A text reader gets a lexer instead.
// Later calls choose their path by that binary mark, and FreeRecord undoes whatever part of the
// record was set up, so it serves both failed opens and XmsgFileDestroy.
constexpr X_UINT4 kMagic = 0xcacacacau;
constexpr X_UINT2 kVersion = 2;
constexpr X_INT4 kHeaderSize = 16;
constexpr X_INT4 kFirstBufSize = 128;

XmsgFile Fail(X_INT4 error) {
    XutErrNumSet(error);
    return nullptr;
}

// Header numbers are stored high byte first whatever the machine's format. Bytes are widened to
// unsigned before the shift, since a top byte of 0xca would overflow a signed int.
X_UINT4 Be32(const X_UCHAR *p) {
    return (X_UINT4{p[0]} << 24) | (X_UINT4{p[1]} << 16) | (X_UINT4{p[2]} << 8) | X_UINT4{p[3]};
}
X_UINT2 Be16(const X_UCHAR *p) {
    return static_cast<X_UINT2>((p[0] << 8) | p[1]);
}

// The binary half pairs the same numbers for the local formats; if the two differed, its Swap
// would convert packets that need no conversion.
X_UINT2 CharFormatOf(X_UINT2 real_format) {
    return real_format == 3 ? 37 : 437;
}

// A record of the mode over a stream, or NULL (30) with the stream left open.
XmsgFile NewRecord(const char *name, X_INT4 mode, FILE *fp, X_INT4 owns) {
    // Zeroed memory matters: FreeRecord goes by NULL pointers to tell which parts exist.
    auto *file = static_cast<XmsgFile>(X_CALLOC(sizeof(XmsgFileStruct)));
    if (file == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    file->name = plex::msg::CopyStr(name);
    if (file->name == nullptr) {
        X_FREE(file);
        return Fail(X_ERR_NO_MEMORY);
    }
    file->mode = mode;
    file->owns = owns;
    file->file = fp;
    return file;
}

void FreeRecord(XmsgFile file) {
    // The lexer goes before the stream it reads from. A stream the caller passed in has owns 0 and
    // stays open.
    if (file->lex != nullptr)
        XutLexDestroy(file->lex);
    if (file->owns && file->file != nullptr)
        std::fclose(file->file);
    if (file->buf != nullptr)
        XutBufDestroy(file->buf);
    X_FREE(file->name);
    X_FREE(file);
}

bool MakeBinary(XmsgFile file, X_UINT2 int_format, X_UINT2 real_format) {
    file->binary = 1;
    file->version = kVersion;
    file->int_format = int_format;
    file->real_format = real_format;
    file->char_format = CharFormatOf(real_format);
    file->buf = XutBufCreate(kFirstBufSize);
    return file->buf != nullptr;
}

// The lexer of a text reader over the record's stream. The first token is read at once,
// so a malformed one is a syntax error already (505).
bool MakeLexer(XmsgFile file) {
    // Cleared so that a refusal the lexer reports is told from a malformed first token; a
    // success puts the caller's error state back.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutErrNumSet(X_ERR_NONE);
    // XutLexCreate reads the first token, so a syntax error can jump back here before it returns.
    // The jump target dies with this function, and lexing done later needs a setjmp of its own.
    if (setjmp(file->jump) != 0) {
        // The lexer's error function has destroyed the lexer.
        file->lex = nullptr;
        XutErrNumSet(XutErrNumGet() == X_ERR_NO_MEMORY ? X_ERR_NO_MEMORY : X_ERR_MSG_CORRUPT);
        return false;
    }
    file->lex = XutLexCreate(X_LEX_FILE, file->file, X_LEX_ERROR_FUNC, XutLexLongjmpErrorFunc,
                             X_LEX_ERROR_ARG, &file->jump, 0);
    if (file->lex == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    XutErrNumRestore(state);
    return true;
}

// What the first 16 bytes of a stream say: 1 a binary file of known formats (stored in
// the record), 0 anything else (the stream is back at its start), -1 a failure (error set).
int Probe(XmsgFile file) {
    X_UCHAR header[kHeaderSize];
    // Fewer than 16 bytes, an empty file included, count as text rather than as an error.
    size_t got = std::fread(header, 1, sizeof header, file->file);
    if (got == sizeof header && Be32(header) == kMagic) {
        X_UINT2 version = Be16(header + 4);
        X_UINT2 int_format = Be16(header + 6);
        X_UINT2 real_format = Be16(header + 8);
        if (version != kVersion) {
            XutErrNumSet(X_ERR_TYPE_INVALID);
            return -1;
        }
        if (int_format > 1 || real_format > 3) {
            XutErrNumSet(X_ERR_MSG_CORRUPT);
            return -1;
        }
        if (!MakeBinary(file, int_format, real_format)) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return -1;
        }
        return 1;
    }
    // The bytes already taken must be given back for the lexer, so a stream that cannot seek, such
    // as a pipe, ends in failure.
    if (std::ferror(file->file) || std::fseek(file->file, 0, SEEK_SET) != 0) {
        XutErrNumSetC(errno);
        return -1;
    }
    return 0;
}

bool WriteHeader(XmsgFile file) {
    // Laid out as Probe reads it: two-byte numbers whose high bytes stay zero, so version 2 is 0,
    // 2 at bytes 4 and 5. MakeBinary must have set the formats first.
    X_UCHAR header[kHeaderSize] = {0xca, 0xca, 0xca, 0xca, 0, kVersion};
    header[7] = static_cast<X_UCHAR>(file->int_format);
    header[9] = static_cast<X_UCHAR>(file->real_format);
    if (std::fwrite(header, 1, sizeof header, file->file) != sizeof header ||
        std::fflush(file->file) != 0) {
        XutErrNumSetC(errno);
        return false;
    }
    return true;
}

XmsgFile OpenRead(const char *name) {
    FILE *fp = XutFOpen(name, "rb");
    if (fp == nullptr)
        return nullptr;
    XmsgFile file = NewRecord(name, X_MSG_FILE_READ, fp, 1);
    if (file == nullptr) {
        std::fclose(fp);
        return nullptr;
    }
    int probe = Probe(file);
    if (probe < 0 || (probe == 0 && !MakeLexer(file))) {
        FreeRecord(file);
        return nullptr;
    }
    return file;
}

XmsgFile OpenWrite(const char *name, X_INT4 mode) {
    // Both modes empty an existing file, and it stays behind, without its old contents, if a later
    // step fails.
    FILE *fp = XutFOpen(name, mode == X_MSG_FILE_WRITE_BINARY ? "wb" : "w");
    if (fp == nullptr)
        return nullptr;
    XmsgFile file = NewRecord(name, mode, fp, 1);
    if (file == nullptr) {
        std::fclose(fp);
        return nullptr;
    }
    if (mode == X_MSG_FILE_WRITE_BINARY) {
        // Has to come before any other operation on the stream.
        std::setvbuf(fp, nullptr, _IONBF, 0);
        if (!MakeBinary(file, static_cast<X_UINT2>(XutGetIntFormat()),
                        static_cast<X_UINT2>(XutGetRealFormat()))) {
            FreeRecord(file);
            return Fail(X_ERR_NO_MEMORY);
        }
        if (!WriteHeader(file)) {
            FreeRecord(file);
            return Fail(X_ERR_C);
        }
    }
    return file;
}

XmsgFile OpenAppend(const char *name) {
    // This mode neither creates nor truncates, and it allows the header to be read, which plain
    // append mode would not.
    FILE *fp = XutFOpen(name, "r+b");
    if (fp != nullptr) {
        std::setvbuf(fp, nullptr, _IONBF, 0);
        XmsgFile file = NewRecord(name, X_MSG_FILE_APPEND, fp, 1);
        if (file == nullptr) {
            std::fclose(fp);
            return nullptr;
        }
        int probe = Probe(file);
        if (probe < 0) {
            FreeRecord(file);
            return nullptr;
        }
        if (probe == 1) {
            // Probe left the position just after the header. A read made right after opening
            // therefore starts at the end of the file.
            if (std::fseek(fp, 0, SEEK_END) != 0) {
                XutErrNumSetC(errno);
                FreeRecord(file);
                return Fail(X_ERR_C);
            }
            return file;
        }
        FreeRecord(file);
    }
    // Also reached when the file does not exist, in which case it is created as text. An empty one
    // is continued as text too.
    fp = XutFOpen(name, "a");
    if (fp == nullptr)
        return nullptr;
    XmsgFile file = NewRecord(name, X_MSG_FILE_APPEND, fp, 1);
    if (file == nullptr)
        std::fclose(fp);
    return file;
}

} // namespace

XmsgFile XmsgFileCreate(X_CONST_STR name, X_INT4 mode) {
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    switch (mode) {
    case X_MSG_FILE_READ:
        return OpenRead(name);
    case X_MSG_FILE_WRITE_TEXT:
    case X_MSG_FILE_WRITE_BINARY:
        return OpenWrite(name, mode);
    case X_MSG_FILE_APPEND:
        return OpenAppend(name);
    default:
        return Fail(X_ERR_VALUE_INVALID);
    }
}

XmsgFile XmsgFileCreateFromFile(FILE *fp, X_INT4 mode) {
    if (fp == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // A wrapped stream is not probed and gets no header, so binary writing is refused and the
    // record is text throughout.
    if (mode != X_MSG_FILE_READ && mode != X_MSG_FILE_WRITE_TEXT && mode != X_MSG_FILE_APPEND)
        return Fail(X_ERR_VALUE_INVALID);
    XmsgFile file = NewRecord("<NONE>", mode, fp, 0);
    if (file == nullptr)
        return nullptr;
    if (mode == X_MSG_FILE_READ && !MakeLexer(file)) {
        FreeRecord(file);
        return nullptr;
    }
    return file;
}

X_BOOL XmsgFileRead(XmsgFile file, Xmsg *msg) {
    if (file == nullptr)
        return XutErrNumSet(X_ERR_NULL_POINTER), FALSE;
    // A binary file opened for appending is read at its position too (the spool does).
    bool readable =
        file->mode == X_MSG_FILE_READ || (file->mode == X_MSG_FILE_APPEND && file->binary);
    if (!readable)
        return XutErrNumSet(X_ERR_VALUE_INVALID), FALSE;
    if (msg == nullptr)
        return XutErrNumSet(X_ERR_NULL_POINTER), FALSE;
    if (file->binary)
        return plex::msg::FileBinaryRead(file, msg) ? TRUE : FALSE;
    // The lexer is gone after a syntax error, so further reads on the record fail here.
    if (file->lex == nullptr)
        return XutErrNumSet(X_ERR_NULL_POINTER), FALSE;
    return plex::msg::FileTextRead(file, msg) ? TRUE : FALSE;
}

X_BOOL XmsgFileWrite(XmsgFile file, Xmsg msg) {
    if (file == nullptr)
        return XutErrNumSet(X_ERR_NULL_POINTER), FALSE;
    if (file->mode == X_MSG_FILE_READ)
        return XutErrNumSet(X_ERR_VALUE_INVALID), FALSE;
    if (file->file == nullptr || msg == nullptr)
        return XutErrNumSet(X_ERR_NULL_POINTER), FALSE;
    if (!plex::msg::Valid(msg))
        return FALSE;
    // Append records take this path only if Probe found a header; a new or text file goes to the
    // text half.
    if (file->binary)
        return plex::msg::FileBinaryWrite(file, msg) ? TRUE : FALSE;
    return plex::msg::FileTextWrite(file, msg) ? TRUE : FALSE;
}

X_BOOL XmsgFileDestroy(XmsgFile file) {
    if (file == nullptr)
        return XutErrNumSet(X_ERR_NULL_POINTER), FALSE;
    FreeRecord(file);
    return TRUE;
}
