// XutLex: the one tokenizer of the library, over a file, a caller's stream or a string.
//
// Parsers recover from syntax errors by a longjmp out of the error function, so nothing
// between an exported entry point and the error function may have a destructor: the code
// below is plain C in C++ clothing, and everything it allocates hangs off the record.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/sync.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/config/lex.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

// The exported call in progress. An error function that returns destroys the lexer, so
// the mark that reading has ended lives here, on the caller's stack.
struct XutLexRunStruct {
    int ended;
};

namespace {

namespace msg = plex::ut::msg;

constexpr X_INT4 kTokenCbType = -104;
constexpr int kEnd = -1;
constexpr X_INT4 kMaxWord = 63;

struct ReservedWord {
    char word[kMaxWord + 1];
    X_INT4 value;
};

// Process-wide settings, kept under the process mutex.
XutLexErrorFunc default_error_func = nullptr;
XutFileReadFunc file_read_func = nullptr;
XutHash reserved_words = nullptr;
// Set once the first word is added, so that lexing without words takes no lock.
std::atomic<bool> have_reserved_words{false};
// Set once the token callback type is known to exist; types are never removed.
std::atomic<XutCbType> token_cb_type{nullptr};

const char *const kKindNames[45] = {
    "<identifier>",
    "<pattern>",
    "+",
    "++",
    "+=",
    "-",
    "--",
    "-=",
    "*",
    "*=",
    "/",
    "/=",
    "=",
    "<>",
    "<",
    "<=",
    ">",
    ">=",
    ":=",
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    ":",
    ".",
    ",",
    ";",
    "!",
    "$",
    "^",
    "@",
    "#",
    "%",
    "&",
    "~",
    "|",
    "<unsigned numeric constant>",
    "<string constant>",
    "\\",
    "<white space>",
    "<end of file>",
    "<error>",
    "<octet string>",
};

// Classes by explicit ASCII ranges: bytes from 0x80 up are in none of them, whatever the
// locale says.
bool IsSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsUpper(int c) {
    return c >= 'A' && c <= 'Z';
}
bool IsAlpha(int c) {
    return IsUpper(c) || (c >= 'a' && c <= 'z');
}
bool IsAlnum(int c) {
    return IsAlpha(c) || IsDigit(c);
}
bool IsHex(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char Lower(char c) {
    return IsUpper(static_cast<unsigned char>(c)) ? static_cast<char>(c + 32) : c;
}

// ---- error reporting -------------------------------------------------------------------

void BuiltinErrorFunc(XutLex lex, X_CONST_STR format, va_list args, X_PTR /*arg*/)
    X_PRINTF_LIKE(2, 0);
void BuiltinErrorFunc(XutLex lex, X_CONST_STR format, va_list args, X_PTR /*arg*/) {
    XutVOut(format, args);
    if (lex->file_name != nullptr)
        XutFatalError("\nLexer Error at line %ld of file %s", static_cast<long>(lex->line_num),
                      lex->file_name);
    else
        XutFatalError("\nLexer Error at line %ld (no file name)", static_cast<long>(lex->line_num));
}

void VRaise(XutLex lex, X_CONST_STR format, va_list args) X_PRINTF_LIKE(2, 0);
// Set when a token or the scratch text could not grow (the heap refused, or past 2^31 - 1
// bytes); the reading call under way then ends with a lexer error and that error number.
thread_local X_INT4 growth_refused = 0;

// The value text of a token; a refusal is one more growth refused.
void KeepStr(X_BOOL copied) {
    if (!copied && growth_refused == 0)
        growth_refused =
            XutErrNumGet() == X_ERR_VALUE_TOO_LARGE ? X_ERR_VALUE_TOO_LARGE : X_ERR_NO_MEMORY;
}

// See plex::ut::LexEndedCount.
thread_local X_UINT8 lexers_ended = 0;

void VRaise(XutLex lex, X_CONST_STR format, va_list args) {
    // An error that follows a refused growth is that refusal's: its number says so.
    if (growth_refused != 0) {
        XutErrNumSet(growth_refused);
        growth_refused = 0;
    }
    XutLexErrorFunc func = lex->error_func;
    if (func == nullptr) {
        plex::ut::ProcessLock lock;
        func = default_error_func != nullptr ? default_error_func : BuiltinErrorFunc;
    }
    func(lex, format, args, lex->error_arg);
    // The error function came back: the lexer ends here, and so does the reading.
    if (lex->run != nullptr)
        lex->run->ended = 1;
    XutLexDestroy(lex);
    ++lexers_ended;
}

// Always false: after an error the reading in progress stops without touching the lexer.
bool Raise(XutLex lex, const char *format, ...) X_PRINTF_LIKE(2, 3);
bool Raise(XutLex lex, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    VRaise(lex, format, ap);
    va_end(ap);
    return false;
}

// ---- buffers ---------------------------------------------------------------------------

[[gnu::always_inline]] inline void TokenClear(XutLex lex) {
    lex->token_pos = 0;
    lex->token_len = 0;
    lex->token[0] = '\0';
}

void TokenPut(XutLex lex, int c) {
    if (lex->token_pos + 1 >= lex->token_size) {
        X_INT8 size = static_cast<X_INT8>(lex->token_size) * 2;
        auto *grown = size <= INT_MAX
                          ? static_cast<X_STR>(X_REALLOC(lex->token, static_cast<X_SIZE>(size)))
                          : nullptr;
        if (grown == nullptr) {
            growth_refused = size <= INT_MAX ? X_ERR_NO_MEMORY : X_ERR_VALUE_TOO_LARGE;
            return; // the character is dropped; the token ends in an error
        }
        lex->token = grown;
        lex->token_size = static_cast<X_INT4>(size);
    }
    lex->token[lex->token_pos++] = static_cast<char>(c);
    lex->token[lex->token_pos] = '\0';
    lex->token_len = lex->token_pos;
}

void ScratchClear(XutLex lex) {
    lex->scratch_len = 0;
    if (lex->scratch != nullptr)
        lex->scratch[0] = '\0';
}

void ScratchAppend(XutLex lex, const char *text, X_SIZE add) {
    X_SIZE need = static_cast<X_SIZE>(lex->scratch_len) + add + 1;
    if (need > static_cast<X_SIZE>(lex->scratch_size)) {
        X_SIZE size = lex->scratch_size > 0 ? static_cast<X_SIZE>(lex->scratch_size) : 64;
        while (size < need)
            size *= 2;
        auto *grown = size <= INT_MAX ? static_cast<X_STR>(X_REALLOC(lex->scratch, size)) : nullptr;
        if (grown == nullptr) {
            growth_refused = size <= INT_MAX ? X_ERR_NO_MEMORY : X_ERR_VALUE_TOO_LARGE;
            return; // the text is dropped; the reading ends in an error
        }
        lex->scratch = grown;
        lex->scratch_size = static_cast<X_INT4>(size);
    }
    std::memcpy(lex->scratch + lex->scratch_len, text, add);
    lex->scratch_len += static_cast<X_INT4>(add);
    lex->scratch[lex->scratch_len] = '\0';
}

void ScratchAppend(XutLex lex, const char *text) {
    ScratchAppend(lex, text, std::strlen(text));
}

// ---- characters ------------------------------------------------------------------------

// Reads the next chunk of a stream; false at the end of input.
bool ReadChunk(XutLex lex) {
    XutProcessMutexLock();
    X_SIZE n = file_read_func != nullptr ? file_read_func(lex->chunk, X_LEX_CHUNK_SIZE, lex->file)
                                         : std::fread(lex->chunk, 1, X_LEX_CHUNK_SIZE, lex->file);
    XutProcessMutexUnlock();
    if (n > X_LEX_CHUNK_SIZE)
        n = X_LEX_CHUNK_SIZE; // a read function that claims more than it was given room for
    lex->chunk[n] = '\0';
    lex->chunk_len = static_cast<X_INT4>(n);
    lex->read_pos = lex->chunk;
    return n > 0;
}

// Moves the look-ahead on by one character. A chunk ends at the count the read gave, so
// a NUL byte in a stream is an ordinary character; a string ends at its NUL.
[[gnu::always_inline]] inline void Advance(XutLex lex) {
    if (lex->look == kEnd)
        return;
    if (lex->file == nullptr) {
        unsigned char c = static_cast<unsigned char>(*lex->read_pos);
        if (c == 0) {
            lex->look = kEnd;
            return;
        }
        lex->read_pos++;
        lex->look = c;
        return;
    }
    if (lex->read_pos >= lex->chunk + lex->chunk_len && !ReadChunk(lex)) {
        lex->look = kEnd;
        return;
    }
    lex->look = static_cast<unsigned char>(*lex->read_pos++);
}

void TakeAndAdvance(XutLex lex) {
    TokenPut(lex, lex->look);
    Advance(lex);
}

// Takes the run of characters of one class in one pass per buffer: the look-ahead is
// always the byte before the read position, and both a string and a chunk end in a NUL,
// which neither class holds. Where the token must grow, the character goes through
// TokenPut, so a refused growth drops it as it always did. Returns the newlines taken.
template <bool (*in_class)(int)> X_INT4 TakeRun(XutLex lex) {
    X_INT4 newlines = 0;
    while (lex->look != kEnd && in_class(lex->look)) {
        const char *start = lex->read_pos - 1;
        char *out = lex->token + lex->token_pos;
        char *const limit = lex->token + lex->token_size - 1; // the NUL's place
        if (static_cast<unsigned char>(*start) != lex->look || out >= limit) {
            newlines += lex->look == '\n';
            TakeAndAdvance(lex);
            continue;
        }
        const char *in = start;
        while (out < limit && in_class(static_cast<unsigned char>(*in))) {
            newlines += *in == '\n';
            *out++ = *in++;
        }
        *out = '\0';
        lex->token_pos = static_cast<X_INT4>(out - lex->token);
        lex->token_len = lex->token_pos;
        lex->read_pos = in;
        Advance(lex);
    }
    return newlines;
}

// ---- token callbacks -------------------------------------------------------------------

// The token callback type, looked up when a lexer is created and made by the first
// token callback: a per-token lookup would cost a lock and the error word each time.
XutCbType TokenCbType(XutLex lex) {
    XutCbType type = token_cb_type.load(std::memory_order_acquire);
    return type != nullptr ? type : lex->token_cb_type;
}

XutCbType LookupTokenCbType() {
    XutCbType type = token_cb_type.load(std::memory_order_acquire);
    if (type != nullptr)
        return type;
    // The lookup of an absent type leaves error 8, which a lexer call must not.
    X_INT4 saved = XutErrNumGet();
    type = XutCbTypeNumLookup(kTokenCbType);
    XutErrNumSet(saved);
    if (type != nullptr)
        token_cb_type.store(type, std::memory_order_release);
    return type;
}

bool CallTokenCbsOf(XutLex lex, XutCbType type);

// False when a callback ended the reading (by raising a lexer error). Most readings have
// no token callback type at all, so that test is made where the token is.
[[gnu::always_inline]] inline bool CallTokenCbs(XutLex lex) {
    XutCbType type = TokenCbType(lex);
    return type == nullptr || CallTokenCbsOf(lex, type);
}

[[gnu::noinline]] bool CallTokenCbsOf(XutLex lex, XutCbType type) {
    XutLexRunStruct *run = lex->run;
    XutCbList global = nullptr;
    X_INT4 saved = XutErrNumGet();
    if (!XutCbTypeGetCbList(type, nullptr, &global))
        global = nullptr;
    XutErrNumSet(saved);
    XutCbList own = lex->token_cb_list;
    // The callback layer writes the callback into the first word of the call data, so the
    // handle follows it.
    XutLexTokenCbData data{nullptr, lex};
    if (own != nullptr && global != nullptr)
        XutCbMergeCall(own, global, lex, &data);
    else if (own != nullptr)
        XutCbListCall(own, lex, &data);
    else if (global != nullptr)
        XutCbListCall(global, lex, &data);
    return run == nullptr || run->ended == 0;
}

// ---- tokens ----------------------------------------------------------------------------

X_INT4 LookupReservedWord(const char *text) {
    if (!have_reserved_words.load(std::memory_order_acquire))
        return 0;
    X_INT4 kind = 0;
    plex::ut::ProcessLock lock;
    if (reserved_words != nullptr) {
        X_INT4 saved = XutErrNumGet();
        auto *word = reinterpret_cast<ReservedWord *>(
            XutHashLookup(reserved_words, const_cast<char *>(text)));
        XutErrNumSet(saved);
        if (word != nullptr)
            kind = word->value;
    }
    return kind;
}

bool ReadIdOrPattern(XutLex lex) {
    X_INT4 kind = 0;
    int marks = 0;
    for (;;) {
        while (IsAlnum(lex->look) || lex->look == '_' || lex->look == '%')
            TakeAndAdvance(lex);
        if (lex->look != '?')
            break;
        kind = -1;
        if (++marks == 3) {
            TakeAndAdvance(lex);
            kind = X_LEX_ERROR;
            break;
        }
        TakeAndAdvance(lex);
        if (lex->look == '?') {
            TakeAndAdvance(lex);
            return Raise(lex, "ERROR: Pattern <%s> Has Two Adjacent Question Marks\n", lex->token);
        }
    }
    if (lex->token_len > kMaxWord)
        return Raise(lex, "ERROR: utLexIdOrPattern\nIdentifier Too Long\n<%s>\n", lex->token);
    if (kind == 0)
        kind = LookupReservedWord(lex->token);
    else if (kind == X_LEX_PATTERN && marks != 2)
        kind = X_LEX_ERROR;
    lex->kind = kind;
    return true;
}

// The text is kept as written; the value is computed when the number is accepted.
void ReadNumber(XutLex lex, bool dot_taken) {
    TakeRun<IsDigit>(lex);
    if (!dot_taken && lex->look == '.') {
        TakeAndAdvance(lex);
        TakeRun<IsDigit>(lex);
    }
    if (lex->look == 'e' || lex->look == 'E') {
        TakeAndAdvance(lex);
        if (lex->look == '+' || lex->look == '-')
            TakeAndAdvance(lex);
        TakeRun<IsDigit>(lex);
    }
    lex->kind = X_LEX_NUMBER;
}

bool ReadStringConst(XutLex lex) {
    Advance(lex); // the opening quote is not kept
    for (;;) {
        int c = lex->look;
        if (c == kEnd)
            return Raise(lex, "ERROR: Found EOF in string constant %s", lex->token);
        if (c == '\n')
            return Raise(lex, "ERROR: Found newline in string constant %s", lex->token);
        if (c == '"') {
            Advance(lex);
            break;
        }
        if (c != '\\') {
            TakeAndAdvance(lex);
            continue;
        }
        Advance(lex);
        c = lex->look;
        switch (c) {
        case kEnd:
            return Raise(lex, "ERROR: Found EOF in string constant %s", lex->token);
        case '\n':
            lex->line_num++; // the line continues
            break;
        case '"':
        case '\\':
            TokenPut(lex, c);
            break;
        case 'n':
            TokenPut(lex, '\n');
            break;
        case 't':
            TokenPut(lex, '\t');
            break;
        default:
            TokenPut(lex, '\\');
            TokenPut(lex, c);
            {
                char shown[2] = {static_cast<char>(c), '\0'};
                if (plex::ut::CatalogWants(2))
                    XutOutCat(2, msg::kLexUnknownEscape, shown, static_cast<long>(lex->line_num));
            }
            break;
        }
        Advance(lex);
    }
    lex->kind = X_LEX_STRING_CONST;
    return true;
}

bool ReadOctetString(XutLex lex) {
    int digits = 0;
    while (IsHex(lex->look)) {
        TakeAndAdvance(lex);
        digits++;
    }
    if (IsAlpha(lex->look) || digits % 2 != 0)
        return Raise(lex, "ERROR: Bad digit '%ld' in octet string constant\n",
                     static_cast<long>(lex->look));
    lex->kind = X_LEX_OCTET_STRING;
    return true;
}

// A block comment after its opening pair, which is already taken ("(*" or "/*"). With
// keep false (the rest-of-line skip) the text goes nowhere.
bool ReadBlockComment(XutLex lex, int open, int close, bool keep) {
    X_INT4 first_line = lex->line_num;
    int prev = 0; // the opening "*" cannot close the comment
    for (;;) {
        int c = lex->look;
        if (c == kEnd) {
            lex->line_num = first_line;
            return Raise(lex,
                         "ERROR: No Closing Comment *%c Found\nFor Comment Started on Line "
                         "Number %ld\n",
                         close, static_cast<long>(first_line));
        }
        if (keep)
            TokenPut(lex, c);
        Advance(lex);
        if (c == '\n')
            lex->line_num++;
        if (prev == '*' && c == close)
            return true;
        if (prev == open && c == '*')
            return Raise(lex,
                         "ERROR: Start Of Nested Comment\nComment began on line %ld, nesting "
                         "occured on line %ld",
                         static_cast<long>(first_line), static_cast<long>(lex->line_num));
        prev = c;
    }
}

// A line comment after its "//"; the newline belongs to it when keep is set.
void ReadLineComment(XutLex lex, bool keep) {
    while (lex->look != kEnd && lex->look != '\n') {
        if (keep)
            TokenPut(lex, lex->look);
        Advance(lex);
    }
    if (keep && lex->look == '\n') {
        TokenPut(lex, '\n');
        lex->line_num++;
        Advance(lex);
    }
}

void Single(XutLex lex, X_INT4 kind) {
    TakeAndAdvance(lex);
    lex->kind = kind;
}

// One- or two-character operator: c then one of the followers.
void Operator(XutLex lex, X_INT4 alone, int f1, X_INT4 k1, int f2 = -2, X_INT4 k2 = 0, int f3 = -2,
              X_INT4 k3 = 0) {
    TakeAndAdvance(lex);
    int c = lex->look;
    X_INT4 kind = alone;
    if (c == f1)
        kind = k1;
    else if (c == f2)
        kind = k2;
    else if (c == f3)
        kind = k3;
    if (kind != alone)
        TakeAndAdvance(lex);
    lex->kind = kind;
}

// Reads the next token into the record; false when an error ended the reading.
bool Next(XutLex lex) {
    if (!lex->started) {
        lex->started = 1; // a NUL in a stream is a character, so 0 cannot mark this
        Advance(lex);
    }
    for (;;) {
        TokenClear(lex);
        int c = lex->look;
        if (IsSpace(c)) {
            lex->line_num += TakeRun<IsSpace>(lex);
            lex->kind = X_LEX_WHITE_SPACE;
            if (!CallTokenCbs(lex))
                return false;
            if (lex->return_white_space)
                return true;
            TokenClear(lex);
            c = lex->look;
        }
        if (lex->octet_string) {
            lex->octet_string = 0;
            if (IsHex(c))
                return ReadOctetString(lex);
        }
        if (IsAlpha(c) || c == '?' || c == '_')
            return ReadIdOrPattern(lex);
        if (IsDigit(c)) {
            ReadNumber(lex, false);
            return true;
        }
        bool comment = false;
        switch (c) {
        case '+':
            Operator(lex, X_LEX_PLUS, '+', X_LEX_PLUS_PLUS, '=', X_LEX_PLUS_EQUAL);
            return true;
        case '-':
            Operator(lex, X_LEX_MINUS, '-', X_LEX_MINUS_MINUS, '=', X_LEX_MINUS_EQUAL);
            return true;
        case '*':
            Operator(lex, X_LEX_STAR, '=', X_LEX_STAR_EQUAL);
            return true;
        case ':':
            Operator(lex, X_LEX_COLON, '=', X_LEX_ASSIGN);
            return true;
        case '>':
            Operator(lex, X_LEX_GREATER, '=', X_LEX_GREATER_EQUAL);
            return true;
        case '<':
            Operator(lex, X_LEX_LESS, '=', X_LEX_LESS_EQUAL, '>', X_LEX_NOT_EQUAL);
            return true;
        case '/':
            TakeAndAdvance(lex);
            if (lex->look == '*') {
                TakeAndAdvance(lex);
                if (!ReadBlockComment(lex, '/', '/', true))
                    return false;
                comment = true;
            } else if (lex->look == '/') {
                TakeAndAdvance(lex);
                ReadLineComment(lex, true);
                comment = true;
            } else if (lex->look == '=') {
                TakeAndAdvance(lex);
                lex->kind = X_LEX_SLASH_EQUAL;
                return true;
            } else {
                lex->kind = X_LEX_SLASH;
                return true;
            }
            break;
        case '(':
            TakeAndAdvance(lex);
            if (lex->look != '*') {
                lex->kind = X_LEX_LPAREN;
                return true;
            }
            TakeAndAdvance(lex);
            if (!ReadBlockComment(lex, '(', ')', true))
                return false;
            comment = true;
            break;
        case '.':
            TakeAndAdvance(lex);
            if (IsDigit(lex->look))
                ReadNumber(lex, true);
            else
                lex->kind = X_LEX_DOT;
            return true;
        case '"':
            return ReadStringConst(lex);
        case '=':
            Single(lex, X_LEX_EQUAL);
            return true;
        case ')':
            Single(lex, X_LEX_RPAREN);
            return true;
        case '[':
            Single(lex, X_LEX_LBRACKET);
            return true;
        case ']':
            Single(lex, X_LEX_RBRACKET);
            return true;
        case '{':
            Single(lex, X_LEX_LBRACE);
            return true;
        case '}':
            Single(lex, X_LEX_RBRACE);
            return true;
        case ',':
            Single(lex, X_LEX_COMMA);
            return true;
        case ';':
            Single(lex, X_LEX_SEMICOLON);
            return true;
        case '!':
            Single(lex, X_LEX_BANG);
            return true;
        case '$':
            Single(lex, X_LEX_DOLLAR);
            return true;
        case '^':
            Single(lex, X_LEX_CARET);
            return true;
        case '@':
            Single(lex, X_LEX_AT);
            return true;
        case '#':
            Single(lex, X_LEX_HASH);
            return true;
        case '%':
            Single(lex, X_LEX_PERCENT);
            return true;
        case '&':
            Single(lex, X_LEX_AMPERSAND);
            return true;
        case '~':
            Single(lex, X_LEX_TILDE);
            return true;
        case '|':
            Single(lex, X_LEX_BAR);
            return true;
        case '\\':
            Single(lex, X_LEX_BACKSLASH);
            return true;
        case kEnd:
            lex->kind = X_LEX_EOF;
            return true;
        default:
            Single(lex, X_LEX_ERROR);
            return true;
        }
        if (comment) {
            lex->kind = X_LEX_WHITE_SPACE;
            if (!CallTokenCbs(lex))
                return false;
            if (lex->return_white_space)
                return true;
        }
    }
}

// The powers of ten a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits that make an integer of at most 2^53 scaled by an exact power of ten: one
// correctly rounded multiplication or division gives the value from_chars gives. In line
// wherever it is called, as are the scanners below: the fast reader calls them per number.
[[gnu::always_inline]] inline bool ExactNumberValue(const char *p, const char *end, double *value) {
    std::uint64_t digits = 0;
    int count = 0;
    int scale = 0;
    for (; p < end && IsDigit(*p); p++, count++) {
        if (count == 19)
            return false;
        digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    if (p < end && *p == '.') {
        for (p++; p < end && IsDigit(*p); p++, count++, scale--) {
            if (count == 19)
                return false;
            digits = digits * 10 + static_cast<unsigned>(*p - '0');
        }
    }
    if (count == 0)
        return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        bool minus = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            p++;
        if (p == end || !IsDigit(*p))
            return false;
        int exponent = 0;
        for (; p < end && IsDigit(*p); p++) {
            if (exponent > 1000)
                return false;
            exponent = exponent * 10 + (*p - '0');
        }
        scale += minus ? -exponent : exponent;
    }
    if (p != end || digits > (std::uint64_t{1} << 53) || scale < -22 || scale > 22)
        return false;
    // At most one multiplication or division: an integer needs neither.
    double mantissa = static_cast<double>(digits);
    if (scale > 0)
        mantissa *= kPow10[scale];
    else if (scale < 0)
        mantissa /= kPow10[-scale];
    *value = mantissa;
    return true;
}

// Locale-free decimal conversion of the longest prefix that forms a number, for the
// numbers ExactNumberValue leaves.
X_REAL8 ConvertedNumberValue(const char *text, X_SIZE len) {
    double value = 0.0;
    const char *end = text + len;
    auto res = std::from_chars(text, end, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: say which by the exponent's sign.
        const char *e = text;
        while (e < end && *e != 'e' && *e != 'E')
            e++;
        value = (e + 1 < end && e[1] == '-') ? 0.0 : HUGE_VAL;
    } else if (res.ec != std::errc()) {
        value = 0.0;
    }
    return value;
}

// Locale-free decimal conversion of the longest prefix that forms a number.
X_REAL8 NumberValue(const char *text, X_SIZE len) {
    double value = 0.0;
    return ExactNumberValue(text, text + len, &value) ? value : ConvertedNumberValue(text, len);
}

void CopyId(XutLex lex) {
    X_INT4 n = lex->token_len < kMaxWord ? lex->token_len : kMaxWord;
    for (X_INT4 i = 0; i < n; i++)
        lex->id[i] = lex->keep_case ? lex->token[i] : Lower(lex->token[i]);
    lex->id[n] = '\0';
}

void KindName(X_INT4 kind, char *buffer);

bool Accept(XutLex lex, X_INT4 kind) {
    if (lex->kind != kind) {
        char expected[X_LEX_TOKEN_NAME_SIZE];
        char found[X_LEX_TOKEN_NAME_SIZE];
        KindName(kind, expected);
        KindName(lex->kind, found);
        return Raise(lex, "ERROR: Expected: %s,  Found: %s <%s>", expected, found, lex->token);
    }
    if (!CallTokenCbs(lex))
        return false;
    if (kind >= X_LEX_PATTERN)
        CopyId(lex);
    else if (kind == X_LEX_STRING_CONST)
        KeepStr(XutSafeStringCopy(&lex->str_value, lex->token));
    else if (kind == X_LEX_NUMBER)
        lex->num_value = NumberValue(lex->token, static_cast<X_SIZE>(lex->token_len));
    return Next(lex);
}

bool Gobble(XutLex lex) {
    while (lex->kind == X_LEX_WHITE_SPACE)
        if (!Accept(lex, X_LEX_WHITE_SPACE))
            return false;
    return true;
}

// The end of the number token that starts at p, or NULL when none does, read once: its
// value is left in *value when ExactNumberValue would take the token (*exact true).
[[gnu::always_inline]] inline const char *ScanNumber(const char *p, double *value, bool *exact) {
    const auto digit = [](const char *at) {
        return static_cast<unsigned>(static_cast<unsigned char>(*at) - '0');
    };
    if (digit(p) > 9 && (*p != '.' || digit(p + 1) > 9))
        return nullptr;
    std::uint64_t digits = 0;
    const char *first = p;
    for (; digit(p) <= 9; p++)
        digits = digits * 10 + digit(p);
    int scale = 0;
    if (*p == '.') {
        const char *fraction = ++p;
        for (; digit(p) <= 9; p++)
            digits = digits * 10 + digit(p);
        scale = static_cast<int>(fraction - p);
        first++; // the dot is no digit
    }
    bool ok = p - first <= 19;
    if (*p == 'e' || *p == 'E') {
        p++;
        bool minus = *p == '-';
        if (*p == '+' || *p == '-')
            p++;
        ok = ok && digit(p) <= 9;
        int exponent = 0;
        for (; digit(p) <= 9; p++)
            if (exponent <= 1000)
                exponent = exponent * 10 + static_cast<int>(digit(p));
        scale += minus ? -exponent : exponent;
    }
    ok = ok && digits <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22;
    *exact = ok;
    if (ok) {
        double mantissa = static_cast<double>(digits);
        if (scale > 0)
            mantissa *= kPow10[scale];
        else if (scale < 0)
            mantissa /= kPow10[-scale];
        *value = mantissa;
    }
    return p;
}

// Past the white space at p, counting its newlines.
const char *SkipSpace(const char *p, X_INT4 *lines) {
    for (; IsSpace(static_cast<unsigned char>(*p)); p++)
        *lines += *p == '\n';
    return p;
}

// The look-ahead becomes the character at p of a string lexer.
void LookAt(XutLex lex, const char *p) {
    if (*p == '\0') {
        lex->look = kEnd;
        lex->read_pos = p;
    } else {
        lex->look = static_cast<unsigned char>(*p);
        lex->read_pos = p + 1;
    }
}

// Bytes from p to the end of its page.
X_SIZE PageLeft(const char *p) {
    return 4096 - (reinterpret_cast<std::uintptr_t>(p) & 4095);
}

// Copies the text of n < 16 bytes and its NUL to out, whose buffer holds 16, as one block
// when the block can be read without leaving the text's page; false otherwise. One store
// that holds the NUL too lets a later block read of out take its bytes straight from it.
// The sanitizers would take the bytes read past the text for errors: this reader is left
// out of their checks.
__attribute__((no_sanitize("address", "thread"))) bool CopyShort(char *out, const char *text,
                                                                 X_INT4 n) {
    if (n >= 16 || PageLeft(text) < 16)
        return false;
#if defined(__SSE2__)
    static constexpr signed char kIndex[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                               8, 9, 10, 11, 12, 13, 14, 15};
    __m128i keep = _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kIndex)),
                                  _mm_set1_epi8(static_cast<char>(n)));
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_and_si128(block, keep));
#else
    std::memcpy(out, text, static_cast<X_SIZE>(n));
    out[n] = '\0';
#endif
    return true;
}

void TokenSet(XutLex lex, X_INT4 kind, const char *text, X_INT4 len) {
    if (!CopyShort(lex->token, text, len)) { // the token's buffer holds at least 512
        std::memcpy(lex->token, text, static_cast<X_SIZE>(len));
        lex->token[len] = '\0';
    }
    lex->token_pos = len;
    lex->token_len = len;
    lex->kind = kind;
}

// A signed number and the token after it, read on local pointers over a string when no
// token callback can run and white space is skipped, where the general path would store
// and reload the read position at every character. Nothing of the lexer changes while
// they are read.
struct SignedRealRead {
    const char *text = nullptr; // the number's text
    X_INT4 len = 0;
    const char *p = nullptr; // past the number
    X_INT4 lines = 0;        // newlines between the sign and the number
    bool negative = false;
    bool exact = false; // value holds the number's value
    double value = 0.0;
    // The token after the number; covered when it is a number, a sign or the end and
    // neither it nor the white space before it would make the token grow.
    bool covered = false;
    const char *next = nullptr;
    const char *next_end = nullptr;
    X_INT4 next_kind = X_LEX_EOF;
    X_INT4 more = 0; // newlines before it
    bool next_exact = false;
    double next_value = 0.0;
};

// False when the number is not one this reader covers (a token or a run of white space
// that would make the token grow, no number after a sign, another input or mode); the
// general path then reads it from the start.
[[gnu::always_inline]] inline bool ReadSignedReal(XutLex lex, SignedRealRead *r) {
    if (lex->file != nullptr || lex->return_white_space || lex->octet_string || !lex->started ||
        TokenCbType(lex) != nullptr)
        return false;
    const char *p = lex->look == kEnd ? lex->read_pos : lex->read_pos - 1; // the look-ahead
    if (lex->look == kEnd ? *p != '\0' : static_cast<unsigned char>(*p) != lex->look)
        return false;
    const X_INT4 room = lex->token_size - 1; // what a token holds without growing
    r->negative = lex->kind == X_LEX_MINUS;
    if (r->negative || lex->kind == X_LEX_PLUS) {
        const char *number = SkipSpace(p, &r->lines);
        const char *end = ScanNumber(number, &r->value, &r->exact);
        if (number - p >= room || end == nullptr || end - number >= room)
            return false;
        r->text = number;
        r->len = static_cast<X_INT4>(end - number);
        p = end;
    } else if (lex->kind == X_LEX_NUMBER) {
        r->text = lex->token;
        r->len = lex->token_len;
        if (lex->ahead_end == p) { // read ahead by the call before, value and all
            r->exact = true;
            r->value = lex->ahead_value;
        } else {
            r->exact = ExactNumberValue(r->text, r->text + r->len, &r->value);
        }
    } else {
        return false;
    }
    r->p = p;
    const char *next = SkipSpace(p, &r->more);
    const char *end = ScanNumber(next, &r->next_value, &r->next_exact);
    bool sign = (*next == '-' || *next == '+') && next[1] != *next && next[1] != '=';
    r->covered = next - p < room && (end == nullptr ? sign || *next == '\0' : end - next < room);
    r->next = next;
    if (end != nullptr) {
        r->next_kind = X_LEX_NUMBER;
    } else if (sign) {
        r->next_kind = *next == '-' ? X_LEX_MINUS : X_LEX_PLUS;
        end = next + 1;
    } else {
        r->next_kind = X_LEX_EOF;
        end = next;
    }
    r->next_end = end;
    return true;
}

// The number of a read becomes the accepted one: its text into the scratch string (false,
// with nothing changed, when that needs an allocation and may_grow is false), its value.
[[gnu::always_inline]] inline bool TakeNumber(XutLex lex, const SignedRealRead &r, bool may_grow) {
    if (lex->scratch_size >= 16 && CopyShort(lex->scratch, r.text, r.len)) {
        lex->scratch_len = r.len;
    } else if (may_grow) {
        ScratchClear(lex);
        ScratchAppend(lex, r.text, static_cast<X_SIZE>(r.len));
    } else {
        return false;
    }
    lex->num_value = r.exact ? r.value : ConvertedNumberValue(r.text, static_cast<X_SIZE>(r.len));
    return true;
}

// The token after the number of a covered read becomes the current one.
[[gnu::always_inline]] inline void TakeNext(XutLex lex, const SignedRealRead &r) {
    lex->line_num += r.lines + r.more;
    TokenSet(lex, r.next_kind, r.next, static_cast<X_INT4>(r.next_end - r.next));
    LookAt(lex, r.next_end);
    lex->ahead_end = r.next_kind == X_LEX_NUMBER && r.next_exact ? r.next_end : nullptr;
    lex->ahead_value = r.next_value;
    if (r.negative)
        lex->num_value = -lex->num_value;
}

// XutLexAcceptSignedReal whole, for an exact number followed by a covered token: nothing
// in it can fail, call back or allocate. False, with nothing changed, otherwise.
[[gnu::always_inline]] inline bool QuickSignedReal(XutLex lex) {
    SignedRealRead r;
    if (!ReadSignedReal(lex, &r) || !r.exact || !r.covered || !TakeNumber(lex, r, false))
        return false;
    TakeNext(lex, r);
    return true;
}

// SignedReal over a string, as far as ReadSignedReal covers it: a token after the number
// that it does not cover is read through Next. Every field ends as the general path leaves
// it. False when not taken; otherwise *ok is the general path's result.
[[gnu::always_inline]] inline bool SignedRealInPlace(XutLex lex, bool *ok) {
    SignedRealRead r;
    if (!ReadSignedReal(lex, &r))
        return false;
    TakeNumber(lex, r, true);
    if (!r.covered) {
        lex->line_num += r.lines;
        LookAt(lex, r.p);
        *ok = Next(lex);
        if (*ok && r.negative)
            lex->num_value = -lex->num_value; // after an error the lexer is gone
        return true;
    }
    TakeNext(lex, r);
    *ok = true;
    return true;
}

// An optional sign, then a number; the number's text is left in the scratch string.
bool SignedReal(XutLex lex) {
    if (bool ok = false; SignedRealInPlace(lex, &ok))
        return ok;
    bool negative = false;
    if (lex->kind == X_LEX_PLUS) {
        if (!Accept(lex, X_LEX_PLUS))
            return false;
    } else if (lex->kind == X_LEX_MINUS) {
        negative = true;
        if (!Accept(lex, X_LEX_MINUS))
            return false;
    }
    ScratchClear(lex);
    if (lex->kind == X_LEX_NUMBER)
        ScratchAppend(lex, lex->token, static_cast<X_SIZE>(lex->token_len));
    else
        ScratchAppend(lex, lex->token);
    if (!Accept(lex, X_LEX_NUMBER))
        return false;
    if (negative)
        lex->num_value = -lex->num_value;
    return true;
}

// Tests the range before the fraction: converting an out-of-range real is undefined.
bool IsInt32(X_REAL8 v) {
    return v >= -2147483648.0 && v <= 2147483647.0 && std::trunc(v) == v;
}

// Joins identifiers, reserved words and dots as written.
bool SlotName(XutLex lex, bool need_dot, bool *has_dot) {
    X_INT4 saved = lex->return_white_space;
    lex->return_white_space = 1;
    if (!Gobble(lex))
        return false;
    ScratchClear(lex);
    while (lex->kind >= 0 || lex->kind == X_LEX_DOT) {
        ScratchAppend(lex, lex->token);
        if (!Accept(lex, lex->kind))
            return false;
    }
    KeepStr(XutSafeStringCopy(&lex->str_value, lex->scratch != nullptr ? lex->scratch : ""));
    const char *name = lex->str_value.text;
    X_SIZE len = std::strlen(name);
    if (len == 0) {
        char found[X_LEX_TOKEN_NAME_SIZE];
        KindName(lex->kind, found);
        return Raise(lex, "ERROR: Expected: slot name,  Found: %s <%s>", found, lex->token);
    }
    *has_dot = std::strchr(name, '.') != nullptr;
    if (need_dot && !*has_dot)
        return Raise(lex, "ERROR: slot name <%s> does not contain any dots", name);
    if (name[len - 1] == '.')
        return Raise(lex, "ERROR: slot name <%s> cannot end with a dot", name);
    if (name[0] == '.')
        return Raise(lex, "ERROR: slot name <%s> cannot start with a dot", name);
    if (!Gobble(lex))
        return false;
    lex->return_white_space = saved;
    return true;
}

struct ReservedByValue {
    X_INT4 value;
    const char *word;
};

X_INT4 FindWordByValue(X_PTR /*key*/, X_PTR value, X_PTR arg) {
    auto *word = static_cast<ReservedWord *>(value);
    auto *want = static_cast<ReservedByValue *>(arg);
    if (word->value != want->value)
        return 0;
    want->word = word->word;
    return 1;
}

void KindName(X_INT4 kind, char *buffer) {
    if (kind <= 0 && kind >= X_LEX_OCTET_STRING) {
        std::strcpy(buffer, kKindNames[-kind]);
        return;
    }
    if (kind > 0) {
        bool found = false;
        {
            plex::ut::ProcessLock lock;
            if (reserved_words != nullptr) {
                ReservedByValue want{kind, nullptr};
                X_INT4 saved = XutErrNumGet();
                XutHashTraverse(reserved_words, FindWordByValue, &want);
                XutErrNumSet(saved);
                if (want.word != nullptr) {
                    std::strcpy(buffer, want.word);
                    found = true;
                }
            }
        }
        if (found)
            return;
    }
    std::snprintf(buffer, X_LEX_TOKEN_NAME_SIZE, "<UNKNOWN TOKEN %ld>", static_cast<long>(kind));
    if (plex::ut::CatalogWants(2))
        XutOutCat(2, msg::kLexUnknownKind, static_cast<long>(kind));
}

// Every exported entry point runs through here: it marks the call on its own stack, and
// touches the record afterwards only when the reading did not end.
// The record points at the marker only while the call runs: it is reset before the call
// returns, unless the record itself was freed, so the pointer never outlives its target.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
template <typename Body> bool Run(XutLex lex, Body body) {
    if (lex == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    XutLexRunStruct run{0};
    XutLexRunStruct *outer = lex->run;
    lex->run = &run;
    bool ok = body();
    if (growth_refused != 0 && run.ended == 0) {
        X_INT4 err = growth_refused;
        ok = Raise(lex, err == X_ERR_NO_MEMORY ? "Out of memory reading a token"
                                               : "A token of more than 2147483647 bytes");
        XutErrNumSet(err); // the error function came back: the caller learns why
    }
    if (run.ended == 0) {
        lex->run = outer;
        return ok;
    }
    if (outer != nullptr)
        outer->ended = 1; // a callback re-entered the lexer, and the lexer is gone
    return false;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void Warn(X_INT4 num) {
    if (plex::ut::CatalogWants(2))
        XutOutCat(2, num);
}

} // namespace

X_UINT8 plex::ut::LexEndedCount() {
    return lexers_ended;
}

// ---- creation --------------------------------------------------------------------------

XutLex XutLexCreate(X_INT4 key, ...) {
    {
        plex::ut::ProcessLock lock;
        if (default_error_func == nullptr)
            default_error_func = BuiltinErrorFunc;
    }

    auto *lex = static_cast<XutLex>(X_CALLOC(sizeof(XutLexStruct)));
    if (lex == nullptr)
        return plex::core::OutOfMemory<XutLex>(nullptr);
    lex->token_size = 512;
    lex->token = static_cast<X_STR>(X_MALLOC(512));
    lex->str_value = lex->token != nullptr ? XutSafeStringCreate() : XutSafeString{};
    if (lex->str_value.text == nullptr) {
        X_FREE(lex->token);
        X_FREE(lex);
        return plex::core::OutOfMemory<XutLex>(nullptr);
    }
    lex->token[0] = '\0';
    lex->line_num = 1;
    lex->token_cb_type = LookupTokenCbType();

    va_list ap;
    va_start(ap, key);
    for (X_INT4 k = key; k != 0; k = va_arg(ap, X_INT4)) {
        switch (k) {
        case X_LEX_FILE_NAME: {
            const char *name = va_arg(ap, const char *);
            if (lex->file_name != nullptr) {
                if (plex::ut::CatalogWants(2))
                    XutOutCat(2, msg::kLexSecondFileName, lex->file_name);
                if (plex::ut::CatalogWants(2))
                    XutOutCat(2, msg::kLexSecondFileNameIgnored, lex->file_name, name);
                break;
            }
            FILE *fp = XutOpenFile(name, "rb");
            if (fp == nullptr) {
                va_end(ap);
                X_INT4 saved[X_ERR_STATE_WORDS];
                XutErrNumSave(saved);
                XutFatalError("XutLexCreate: cannot open file <%s> for reading.", name);
                XutLexDestroy(lex);
                XutErrNumRestore(saved);
                return nullptr;
            }
            X_SIZE len = std::strlen(name) + 1;
            lex->file_name = static_cast<X_STR>(X_MALLOC(len));
            if (lex->file_name == nullptr) {
                va_end(ap);
                XutCloseFile(fp);
                XutLexDestroy(lex);
                return plex::core::OutOfMemory<XutLex>(nullptr);
            }
            std::memcpy(lex->file_name, name, len);
            lex->file = fp;
            lex->chunk_len = 0;
            lex->read_pos = lex->chunk;
            lex->input_set = 1;
            break;
        }
        case X_LEX_FILE: {
            FILE *fp = va_arg(ap, FILE *);
            if (lex->file != nullptr) {
                Warn(msg::kLexSecondStream);
                break;
            }
            lex->file = fp;
            lex->chunk_len = 0;
            lex->read_pos = lex->chunk;
            lex->input_set = 1;
            break;
        }
        case X_LEX_STRING: {
            const char *text = va_arg(ap, const char *);
            if (lex->file != nullptr) {
                Warn(msg::kLexStringAfterStream); // the stream stays the input
                break;
            }
            if (lex->input_set)
                Warn(msg::kLexSecondInput);
            lex->string = text != nullptr ? text : "";
            lex->read_pos = lex->string;
            lex->input_set = 1;
            break;
        }
        case X_LEX_ERROR_FUNC: {
            XutLexErrorFunc func = va_arg(ap, XutLexErrorFunc);
            if (lex->error_func != nullptr)
                Warn(msg::kLexSecondErrorFunc);
            lex->error_func = func;
            break;
        }
        case X_LEX_ERROR_ARG: {
            X_PTR arg = va_arg(ap, X_PTR);
            if (lex->error_arg != nullptr)
                Warn(msg::kLexSecondErrorArg);
            lex->error_arg = arg;
            break;
        }
        case X_LEX_RETURN_WHITE_SPACE:
            lex->return_white_space = 1;
            break;
        case X_LEX_KEEP_CASE:
            lex->keep_case = 1;
            break;
        default:
            if (plex::ut::CatalogWants(2))
                XutOutCat(2, msg::kLexUnknownKey, static_cast<long>(k));
            break;
        }
    }
    va_end(ap);
    if (!lex->input_set) {
        lex->string = "";
        lex->read_pos = lex->string;
    }
    if (!Run(lex, [lex] { return Next(lex); }))
        return nullptr;
    return lex;
}

void XutLexDestroy(XutLex lex) {
    if (lex == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return;
    }
    if (lex->file_name != nullptr) {
        XutCloseFile(lex->file);
        X_FREE(lex->file_name);
    }
    X_FREE(lex->token);
    if (lex->token_cb_list != nullptr)
        XutCbListDestroy(lex->token_cb_list);
    XutSafeStringDestroy(lex->str_value);
    if (lex->scratch != nullptr)
        X_FREE(lex->scratch);
    X_FREE(lex);
}

X_REAL8 plex::ut::LexNumberValue(const char *text, X_SIZE len) noexcept {
    return NumberValue(text, len);
}

// ---- accepting -------------------------------------------------------------------------

void XutLexAccept(XutLex lex, X_INT4 kind) {
    Run(lex, [lex, kind] { return Accept(lex, kind); });
}

void XutLexAcceptId(XutLex lex) {
    Run(lex, [lex] { return Accept(lex, lex->kind >= 0 ? lex->kind : X_LEX_IDENTIFIER); });
}

void XutLexAcceptPattern(XutLex lex) {
    Run(lex, [lex] { return Accept(lex, lex->kind >= X_LEX_PATTERN ? lex->kind : X_LEX_PATTERN); });
}

X_BOOL XutLexAcceptBool(XutLex lex) {
    X_BOOL value = FALSE;
    Run(lex, [lex, &value] {
        if (!Accept(lex, lex->kind >= 0 ? lex->kind : X_LEX_IDENTIFIER))
            return false;
        if (std::strcmp(lex->id, "true") == 0)
            value = TRUE;
        else if (std::strcmp(lex->id, "false") != 0)
            return Raise(lex, "ERROR: Expected: boolean constant,  Found: <identifier> <%s>",
                         lex->id);
        return true;
    });
    return value;
}

namespace {
// Everything QuickSignedReal leaves, apart so that the quick path saves no registers.
[[gnu::noinline]] void AcceptSignedRealFully(XutLex lex) {
    Run(lex, [lex] {
        if (!SignedReal(lex))
            return false;
        // Beyond the range of a real, as a too-large integer is: error 5, not infinity.
        if (!std::isfinite(lex->num_value)) {
            XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
            return Raise(lex, "ERROR: Expected: signed real,  Found: out of range <%s>",
                         lex->scratch != nullptr ? lex->scratch : "");
        }
        return true;
    });
}
} // namespace

void XutLexAcceptSignedReal(XutLex lex) {
    if (lex != nullptr && QuickSignedReal(lex))
        return;
    AcceptSignedRealFully(lex);
}

void XutLexAcceptSignedInt(XutLex lex) {
    Run(lex, [lex] {
        if (!SignedReal(lex))
            return false;
        if (!IsInt32(lex->num_value))
            return Raise(lex, "ERROR: Expected: signed integer,  Found: signed real <%s>",
                         lex->scratch);
        return true;
    });
}

void XutLexAcceptUnsignedInt(XutLex lex) {
    Run(lex, [lex] {
        ScratchClear(lex);
        ScratchAppend(lex, lex->token);
        if (!Accept(lex, X_LEX_NUMBER))
            return false;
        if (!IsInt32(lex->num_value))
            return Raise(lex, "ERROR: Expected: unsigned integer,  Found: signed real <%s>",
                         lex->scratch);
        return true;
    });
}

void XutLexAcceptFileName(XutLex lex) {
    Run(lex, [lex] {
        X_INT4 saved = lex->return_white_space;
        lex->return_white_space = 1;
        if (!Gobble(lex))
            return false;
        if (lex->kind == X_LEX_STRING_CONST) {
            if (!Accept(lex, X_LEX_STRING_CONST))
                return false;
        } else {
            ScratchClear(lex);
            while (lex->kind != X_LEX_WHITE_SPACE && lex->kind != X_LEX_COMMA &&
                   lex->kind != X_LEX_SEMICOLON && lex->kind != X_LEX_EOF) {
                if (lex->kind != X_LEX_DOLLAR) {
                    ScratchAppend(lex, lex->token);
                    if (!Accept(lex, lex->kind))
                        return false;
                    continue;
                }
                if (!Accept(lex, X_LEX_DOLLAR))
                    return false;
                if (lex->kind == X_LEX_DOLLAR) {
                    ScratchAppend(lex, "$");
                    if (!Accept(lex, X_LEX_DOLLAR))
                        return false;
                } else if (lex->kind >= 0) {
                    const char *value = std::getenv(lex->token);
                    if (value != nullptr)
                        ScratchAppend(lex, value);
                    if (!Accept(lex, lex->kind))
                        return false;
                    if (value == nullptr) {
                        ScratchAppend(lex, "$");
                        ScratchAppend(lex, lex->id);
                    }
                } else {
                    ScratchAppend(lex, "$"); // the next token is taken on its own
                }
            }
            KeepStr(
                XutSafeStringCopy(&lex->str_value, lex->scratch != nullptr ? lex->scratch : ""));
        }
        if (lex->str_value.text == nullptr || lex->str_value.text[0] == '\0') {
            char found[X_LEX_TOKEN_NAME_SIZE];
            KindName(lex->kind, found);
            return Raise(lex, "ERROR: Expected: flexible string,  Found: %s <%s>\n", found,
                         lex->token);
        }
        if (!Gobble(lex))
            return false;
        lex->return_white_space = saved;
        return true;
    });
}

void XutLexAcceptGuidStr(XutLex lex) {
    Run(lex, [lex] {
        X_INT4 saved = lex->return_white_space;
        lex->return_white_space = 1;
        if (!Gobble(lex))
            return false;
        lex->octet_string = 1;
        if (!Accept(lex, X_LEX_LBRACE))
            return false;
        ScratchClear(lex);
        ScratchAppend(lex, "{");
        if (lex->kind == X_LEX_OCTET_STRING && lex->token_len == 8)
            ScratchAppend(lex, lex->token);
        if (!Accept(lex, X_LEX_OCTET_STRING))
            return false;
        for (int group = 0; group < 4; group++) {
            lex->octet_string = 1;
            if (!Accept(lex, X_LEX_MINUS))
                return false;
            ScratchAppend(lex, "-");
            X_INT4 want = group == 3 ? 12 : 4;
            if (lex->kind == X_LEX_OCTET_STRING && lex->token_len == want)
                ScratchAppend(lex, lex->token);
            if (!Accept(lex, X_LEX_OCTET_STRING))
                return false;
        }
        if (!Accept(lex, X_LEX_RBRACE))
            return false;
        ScratchAppend(lex, "}");
        KeepStr(XutSafeStringCopy(&lex->str_value, lex->scratch));
        if (lex->scratch_len != 38)
            return Raise(lex, "ERROR: Malformed GUID string\n");
        if (!Gobble(lex))
            return false;
        lex->return_white_space = saved;
        return true;
    });
}

void XutLexAcceptSlot(XutLex lex) {
    bool has_dot = false;
    Run(lex, [lex, &has_dot] { return SlotName(lex, true, &has_dot); });
}

X_BOOL XutLexAcceptSlotOrAlias(XutLex lex) {
    bool has_dot = false;
    if (!Run(lex, [lex, &has_dot] { return SlotName(lex, false, &has_dot); }))
        return FALSE;
    return has_dot ? TRUE : FALSE;
}

void XutLexGobbleWhitespace(XutLex lex) {
    Run(lex, [lex] { return Gobble(lex); });
}

// Skips what is left of the line after the current token: blanks and comments up to the
// newline, which stays the look-ahead. The newline is counted when it is read as white
// space, so it is not counted here as well.
void XutLexSkipToEoln(XutLex lex) {
    Run(lex, [lex] {
        for (;;) {
            if (lex->token_len > 0 && lex->token[0] == '\n')
                return true;
            while (IsSpace(lex->look) && lex->look != '\n')
                TakeAndAdvance(lex);
            if (lex->look == '(') {
                Advance(lex);
                if (lex->look != '*')
                    return Raise(lex, "ERROR: Unexpected token: (%c found.\n", lex->look);
                Advance(lex);
                if (!ReadBlockComment(lex, '(', ')', false))
                    return false;
                continue;
            }
            if (lex->look == '/') {
                Advance(lex);
                if (lex->look == '*') {
                    Advance(lex);
                    if (!ReadBlockComment(lex, '/', '/', false))
                        return false;
                    continue;
                }
                if (lex->look != '/')
                    return Raise(lex, "ERROR: Unexpected token: /%c found.\n", lex->look);
                ReadLineComment(lex, false);
            }
            break;
        }
        while (lex->kind == X_LEX_WHITE_SPACE && lex->look != '\n')
            if (!Accept(lex, X_LEX_WHITE_SPACE))
                return false;
        return true;
    });
}

// ---- errors ----------------------------------------------------------------------------

void XutLexError(XutLex lex, X_CONST_STR format, ...) {
    va_list ap;
    va_start(ap, format);
    VRaise(lex, format, ap);
    va_end(ap);
}

void XutLexLongjmpErrorFunc(XutLex lex, X_CONST_STR format, va_list args, X_PTR arg) {
    XutVOut(format, args);
    if (plex::ut::CatalogWants(3))
        XutOutCat(3, msg::kLexJumpReport, lex->file_name != nullptr ? lex->file_name : "<NONE>",
                  static_cast<long>(lex->line_num));
    XutLexDestroy(lex);
    std::longjmp(*static_cast<std::jmp_buf *>(arg), 42);
}

void XutLexQuietLongjmpErrorFunc(XutLex lex, X_CONST_STR /*format*/, va_list /*args*/, X_PTR arg) {
    XutLexDestroy(lex);
    std::longjmp(*static_cast<std::jmp_buf *>(arg), 42);
}

void XutLexSetUserErrorFunc(XutLexErrorFunc func) {
    plex::ut::ProcessLock lock;
    default_error_func = func;
}

X_BOOL XutSetFileReadFunc(XutFileReadFunc func) {
    plex::ut::ProcessLock lock;
    file_read_func = func;
    return TRUE;
}

X_STR XutLexTokenToString(X_INT4 kind, X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    KindName(kind, buffer);
    return buffer;
}

X_INT8 XutLexGetCurrentPositionInFile(XutLex lex) {
    if (lex == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    off_t pos = lex->file != nullptr ? ftello(lex->file) : -1;
    if (pos < 0) {
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, msg::kLexPositionUnknown,
                      lex->file_name != nullptr ? lex->file_name : "<NONE>");
        return -1;
    }
    X_INT8 index = lex->read_pos - lex->chunk - 1;
    if (lex->look == kEnd)
        index = lex->chunk_len; // past the last byte
    return static_cast<X_INT8>(pos) - lex->chunk_len + index;
}

// ---- token callbacks -------------------------------------------------------------------

namespace {

// Finds or makes the token callback type: direct, so each lexer keeps its own list.
XutCbType TokenCbTypeMake() {
    XutCbType type = token_cb_type.load(std::memory_order_acquire);
    if (type != nullptr)
        return type;
    plex::ut::ProcessLock lock;
    X_INT4 saved = XutErrNumGet();
    type = XutCbTypeNumLookup(kTokenCbType);
    XutErrNumSet(saved);
    if (type == nullptr) {
        type = XutCbTypeCreate(kTokenCbType, "lexer_token");
        if (type != nullptr)
            XutCbTypeSetLocalFlag(type, 1);
    }
    if (type != nullptr)
        token_cb_type.store(type, std::memory_order_release);
    return type;
}

} // namespace

XutCb XutLexTokenCbCreate(XutLex lex, XutCbFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutCbType type = TokenCbTypeMake();
    if (type == nullptr)
        return nullptr;
    if (lex == nullptr)
        return XutCbCreateGlobal(type, function, argument);
    if (lex->token_cb_list == nullptr)
        lex->token_cb_list = XutCbListCreate(type, lex);
    if (lex->token_cb_list == nullptr)
        return nullptr;
    return XutCbListCbCreate(lex->token_cb_list, function, argument);
}

XutCb XutLexTokenCbLookup(XutLex lex, XutCbFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutCbType type = LookupTokenCbType();
    if (type == nullptr || (lex != nullptr && lex->token_cb_list == nullptr)) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    if (lex == nullptr)
        return XutCbTypeCbLookup(type, nullptr, function, argument);
    return XutCbListCbLookup(lex->token_cb_list, function, argument);
}

// ---- reserved words --------------------------------------------------------------------

X_BOOL XutLexAddReservedWord(X_CONST_STR word, X_INT4 value) {
    if (word == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (value < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    X_SIZE len = std::strlen(word);
    if (len > static_cast<X_SIZE>(kMaxWord)) {
        XutErrNumSet(
            X_ERR_VALUE_TOO_LARGE); // an identifier that long is an error, so it could never match
        return FALSE;
    }
    X_BOOL ok = TRUE;
    plex::ut::ProcessLock lock;
    if (reserved_words == nullptr)
        reserved_words = XutHashCreateStri(64);
    X_INT4 saved = XutErrNumGet(); // the table's lookups and inserts may leave error 8
    bool present = XutHashLookup(reserved_words, const_cast<char *>(word)) != nullptr;
    XutErrNumSet(saved);
    if (present) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        ok = FALSE;
    } else {
        auto *entry = static_cast<ReservedWord *>(X_MALLOC(sizeof(ReservedWord)));
        for (X_SIZE i = 0; i <= len; i++)
            entry->word[i] = Lower(word[i]);
        entry->value = value;
        XutHashInsert(reserved_words, entry->word, entry);
        XutErrNumSet(saved);
        have_reserved_words.store(true, std::memory_order_release);
    }
    return ok;
}

namespace {
struct PrintArg {
    XutLexPrintFunc print;
};
X_INT4 PrintWord(X_PTR /*key*/, X_PTR value, X_PTR arg) {
    auto *word = static_cast<ReservedWord *>(value);
    static_cast<PrintArg *>(arg)->print("Name %s, value %ld\n", word->word,
                                        static_cast<long>(word->value));
    return 0;
}
} // namespace

X_BOOL XutLexPrintReservedWords(XutLexPrintFunc print) {
    if (print == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    X_BOOL ok = FALSE;
    if (reserved_words != nullptr) {
        PrintArg arg{print};
        X_INT4 saved = XutErrNumGet();
        XutHashTraverse(reserved_words, PrintWord, &arg);
        XutErrNumSet(saved);
        ok = TRUE;
    }
    return ok;
}
