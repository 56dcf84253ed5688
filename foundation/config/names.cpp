// Option-type masks and their names, booleans, identifiers and dotted slot names read
// from text through the lexer.
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/strutil.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

namespace {

// Results of the calls without a buffer of the caller's; under the process mutex.
char type_name_buffer[256];
// Holds the last result of XutStringToId; each successful call overwrites it, so callers copy what
// they want to keep.
char id_buffer[64];

} // namespace

namespace {
// Indexed by bit number: entry i names the mask 1 << i, so the order is fixed and the loop in
// XutTypeToString depends on there being 14 entries.
const char *const kTypeNames[] = {
    "boolean",
    "enumerated",
    "numeric",
    "string",
    "enumerated set",
    "numeric set",
    "string set",
    "enumerated list",
    "numeric list",
    "string list",
    "type of first argument",
    "slot",
    "float",
    "integer",
};
// kAllValues is bits 0 to 9, kSlotBit is bit 11 and kMaxMask is all 14 bits set. A new type name
// means a new bit, a larger kMaxMask and a longer loop.
constexpr X_INT4 kAllValues = 1023, kSlotBit = 2048, kMaxMask = 16383;

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

// A mask of 5 has bits 0 and 2 set and gives "boolean or numeric". A buffer passed by the caller
// must hold 256 bytes, since the bad-mask text is bounded by the size of the static one.
X_STR XutTypeToString(X_INT4 mask, X_STR buffer) {
    X_STR out = buffer != nullptr ? buffer : type_name_buffer;
    if (mask < 0 || mask > kMaxMask) {
        XutOutCat(2, plex::ut::msg::kBadTypeMask, static_cast<long>(mask));
        std::snprintf(out, sizeof type_name_buffer, "<BAD TYPE %ld>", static_cast<long>(mask));
        return out;
    }
    // With bits 0 to 9 all set the names are not joined: 1023 gives "any value" and 3071, which
    // adds the slot bit, gives "any slot".
    if (mask == 0) {
        std::strcpy(out, "void");
    } else if ((mask & kAllValues) == kAllValues) {
        std::strcpy(out, (mask & kSlotBit) != 0 ? "any slot" : "any value");
    } else {
        // Every name joined fits: the longest text is under 200 bytes.
        out[0] = '\0';
        for (int bit = 0; bit < 14; bit++) {
            if ((mask & (1 << bit)) == 0)
                continue;
            if (out[0] != '\0')
                std::strcat(out, " or ");
            std::strcat(out, kTypeNames[bit]);
        }
    }
    return out;
}

namespace {
// The one identifier that makes up the whole text, lower-cased, into out (64 bytes).
// A syntax error comes back by longjmp with the lexer destroyed: nothing here has a
// destructor.
bool OneIdentifier(X_CONST_STR text, char *out) {
    if (text == nullptr)
        return false;
    std::jmp_buf jump;
    // The lexer's error function jumps back here with a nonzero result, so bad text ends as a
    // plain false.
    if (setjmp(jump) != 0)
        return false;
    XutLex lex = XutLexCreate(X_LEX_STRING, text, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                              X_LEX_ERROR_ARG, &jump, 0);
    if (lex == nullptr)
        return false;
    XutLexAcceptId(lex);
    // After the identifier is accepted the next token must be the end of the text; "numeric x" is
    // refused. The identifier is copied out before the lexer that holds it is destroyed.
    bool whole = lex->kind == X_LEX_EOF;
    std::snprintf(out, 64, "%s", lex->id);
    XutLexDestroy(lex);
    return whole;
}
} // namespace

// The position in kNames gives the bit: "numeric" is entry 2 and yields 4. On failure the mask is
// left untouched.
X_BOOL XutStringToType(X_INT4 *mask, X_CONST_STR text) {
    char id[64];
    if (mask == nullptr || !OneIdentifier(text, id))
        return FALSE;
    static const char *const kNames[] = {"boolean", "enumerated", "numeric", "string"};
    for (int i = 0; i < 4; i++)
        if (strcasecmp(id, kNames[i]) == 0) {
            *mask = 1 << i;
            return TRUE;
        }
    return FALSE;
}

// A null argument sets an error number here; a word other than true or false just returns FALSE.
// The value is written on success alone.
X_BOOL XutStringToBool(X_INT4 *value, X_CONST_STR text) {
    char id[64];
    if (value == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!OneIdentifier(text, id))
        return FALSE;
    if (strcasecmp(id, "true") == 0 || strcasecmp(id, "false") == 0) {
        *value = strcasecmp(id, "true") == 0 ? 1 : 0;
        return TRUE;
    }
    return FALSE;
}

X_STR XutStringToId(X_CONST_STR text) {
    char id[64];
    if (!OneIdentifier(text, id))
        return nullptr;
    // Parsing goes into a local array first, so text that is refused leaves the previous result in
    // place.
    std::memcpy(id_buffer, id, sizeof id_buffer);
    return id_buffer;
}

// Replaces the string that the pointer owns. Null text frees the old string and leaves the pointer
// null, and the return is null then too, as it is when memory runs out; in that last case the old
// string stays.
X_STR XutStringCopy(X_STR *string_ptr, X_CONST_STR text) {
    if (string_ptr == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Copy before freeing: the text may be the one the pointer holds.
    X_STR copy = nullptr;
    if (text != nullptr) {
        size_t size = std::strlen(text) + 1;
        copy = static_cast<X_STR>(XutMallocCheck(size, "(*string_ptr)", __FILE__, __LINE__));
        if (copy == nullptr)
            return nullptr;
        std::memcpy(copy, text, size);
    }
    if (*string_ptr != nullptr)
        X_FREE(*string_ptr);
    *string_ptr = copy;
    return copy;
}

// Letters, digits, '_' and '%' are accepted, with no digit in front. Empty text passes, because
// the loop finds nothing to refuse.
X_BOOL XutIdIsValid(X_CONST_STR text) {
    if (text == nullptr || IsDigit(text[0]))
        return FALSE;
    for (const char *p = text; *p != '\0'; p++)
        if (!IsAsciiLetter(*p) && !IsDigit(*p) && *p != '_' && *p != '%')
            return FALSE;
    return TRUE;
}

// Splits at the dots and wants at least three identifiers: "rack.card.port" passes, "rack.card"
// does not. A single dot at either end yields an empty piece, which is skipped and not counted.
X_BOOL XutSlotIsValid(X_CONST_STR text) try {
    if (text == nullptr || std::strstr(text, "..") != nullptr)
        return FALSE;
    int parts = 0;
    std::string part;
    for (const char *p = text;; p++) {
        // The terminating null is handled like a dot, so the last piece is checked and counted
        // before the loop ends.
        if (*p == '.' || *p == '\0') {
            if (!part.empty()) {
                if (!XutIdIsValid(part.c_str()))
                    return FALSE;
                parts++;
                part.clear();
            }
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    return parts >= 3 ? TRUE : FALSE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}
