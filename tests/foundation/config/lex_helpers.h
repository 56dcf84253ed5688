// Running a lexer over a test input and collecting what it gives, with syntax errors
// caught by a jumping error function the way the library's parsers catch them.
#pragma once

#include <plexcore/xut.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace plex::test {

enum class LexSource { String, Stream };

struct LexToken {
    int kind;
    std::string text;
    bool operator==(const LexToken &o) const { return kind == o.kind && text == o.text; }
};

inline std::ostream &operator<<(std::ostream &os, const LexToken &t) {
    return os << "(" << t.kind << ", \"" << t.text << "\")";
}

// How a walk over a lexer's tokens ended.
struct LexEnd {
    bool jumped = false;
    std::string error; // the text the error function was given
    int line = 0;      // the line number at the error, or at the end
};

struct LexOutcome : LexEnd {
    std::vector<LexToken> tokens; // every current token, up to the end or the error
};

// Formats the error text, destroys the lexer and jumps back, as the parsers' own do.
inline char captured_error[2048];
inline int captured_line;
inline void CaptureAndJump(XutLex lex, X_CONST_STR format, va_list args, X_PTR arg) {
    std::vsnprintf(captured_error, sizeof captured_error, format, args);
    captured_line = lex->line_num;
    XutLexDestroy(lex);
    std::longjmp(*static_cast<std::jmp_buf *>(arg), 42);
}

// Opens a read stream over the bytes (NULs included).
inline FILE *StreamOver(const std::string &bytes) {
    return fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
}

// After the jump back from CaptureAndJump: notes the error and closes the stream.
inline void NoteJump(LexEnd &end, FILE *stream) {
    end.jumped = true;
    end.error = captured_error;
    end.line = captured_line;
    if (stream != nullptr)
        std::fclose(stream);
}

// A lexer over the stream when there is one, else over the input string, whose errors
// jump back through jump. A 0 key ends the list, so flag keys come last and 0 when unused.
inline XutLex OpenLexer(const std::string &input, FILE *stream, std::jmp_buf *jump, int k1 = 0,
                        int k2 = 0) {
    return stream != nullptr ? XutLexCreate(X_LEX_FILE, stream, X_LEX_ERROR_FUNC, CaptureAndJump,
                                            X_LEX_ERROR_ARG, jump, k1, k2, 0)
                             : XutLexCreate(X_LEX_STRING, input.c_str(), X_LEX_ERROR_FUNC,
                                            CaptureAndJump, X_LEX_ERROR_ARG, jump, k1, k2, 0);
}

// At the end of a walk: notes the line, destroys the lexer and closes the stream.
inline void CloseLexer(LexEnd &end, XutLex lex, FILE *stream) {
    end.line = lex->line_num;
    XutLexDestroy(lex);
    if (stream != nullptr)
        std::fclose(stream);
}

// Walks every token by accepting the current kind until the end of input. Nothing with a
// destructor is alive across a lexer call, since the error jumps back over those calls.
inline LexOutcome LexAll(LexSource source, const std::string &input, bool white_space = false,
                         bool keep_case = false) {
    LexOutcome out;
    FILE *stream = source == LexSource::Stream ? StreamOver(input) : nullptr;
    std::jmp_buf jump;
    if (setjmp(jump) != 0) {
        NoteJump(out, stream);
        return out;
    }
    int k1 = white_space ? X_LEX_RETURN_WHITE_SPACE : (keep_case ? X_LEX_KEEP_CASE : 0);
    int k2 = white_space && keep_case ? X_LEX_KEEP_CASE : 0;
    XutLex lex = OpenLexer(input, stream, &jump, k1, k2);
    for (;;) {
        out.tokens.push_back(LexToken{lex->kind, std::string(lex->token, lex->token_len)});
        if (lex->kind == X_LEX_EOF)
            break;
        XutLexAccept(lex, lex->kind);
    }
    CloseLexer(out, lex, stream);
    return out;
}

} // namespace plex::test
