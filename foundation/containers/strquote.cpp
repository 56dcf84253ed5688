// The quoted text form: "text" with newline, double quote and backslash escaped.
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>

#include <cstdio>
#include <cstring>

namespace {

// Work string of XutReadStringPtr; one caller at a time.
XutSafeString read_work = {nullptr, 0, 0};

// Calls put(byte) for each byte of the quoted form.
template <typename Put> void Quote(const char *s, Put put) {
    put('"');
    for (const char *p = s; *p != '\0'; p++) {
        switch (*p) {
        case '\n':
            put('\\');
            put('n');
            break;
        case '"':
        case '\\':
            put('\\');
            put(*p);
            break;
        default:
            put(*p);
            break;
        }
    }
    put('"');
}

bool IsBlank(int c) {
    return c == ' ' || c == '\n' || c == '\t';
}

// Reads one quoted string from the stream, calling put(byte) for each byte of its text.
// A stream that ends before the closing quote ends the text there.
template <typename Put> void Unquote(FILE *stream, Put put) {
    int c;
    do
        c = std::getc(stream);
    while (IsBlank(c));
    if (c == EOF)
        return; // the opening quote, whatever it is, is not kept
    while ((c = std::getc(stream)) != EOF && c != '"') {
        if (c == '\\') {
            c = std::getc(stream);
            if (c == EOF)
                break;
            if (c == 'n')
                c = '\n';
            else if (c == 't')
                c = '\t';
        }
        put(static_cast<char>(c));
    }
}

} // namespace

X_BOOL XutDumpString(FILE *stream, X_CONST_STR string) {
    if (stream == nullptr || string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    Quote(string, [stream](char c) { std::putc(c, stream); });
    return TRUE;
}

X_STR XutDumpStringToString(X_STR destination, X_CONST_STR string) {
    if (destination == nullptr || string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_STR out = destination;
    Quote(string, [&out](char c) { *out++ = c; });
    *out = '\0';
    return destination;
}

X_STR XutReadString(FILE *stream, X_STR destination) {
    if (stream == nullptr || destination == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_STR out = destination;
    Unquote(stream, [&out](char c) { *out++ = c; });
    *out = '\0';
    return destination;
}

X_STR XutReadStringPtr(FILE *stream) {
    if (stream == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutSafeStringClear(&read_work);
    Unquote(stream, [](char c) { XutSafeStringAppendChar(&read_work, c); });
    return XutStrDup(read_work.text);
}
