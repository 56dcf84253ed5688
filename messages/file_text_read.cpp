// The text reader of message files: one block per call, read with the lexer through the
// type's grammar or in verbose form.
//
// A syntax error goes to the lexer's jumping error function, which destroys the lexer and
// jumps back to FileTextRead; a refused allocation jumps back the same way with the lexer
// kept. Between the two points nothing lives on the stack that must be freed: every message
// under construction and every value array being collected hangs off the record's levels.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/lex.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "messages/field.h"
#include "messages/file.h"
#include "messages/msg.h"
#include "messages/mt.h"
#include "messages/packet/packet.h"

namespace {

using plex::msg::GrammarElem;
using plex::msg::TextLevel;

// Jump code for a refused allocation, the one case in which the lexer outlives the jump.
// FileTextRead takes any other nonzero code to mean that the lexer is gone.
constexpr int kNoMemory = 30;

// Tells ClearLevel what a level's array holds: plain values that go with the array, texts to free
// one by one, or messages to destroy one by one.
enum Kind : X_INT4 { kPlain = 0, kTexts = 1, kMsgs = 2 };

// Jumps past the frames in between without running destructors, so code called from FileTextRead
// has to keep to locals that need none.
[[noreturn]] void NoMemory(XmsgFile f) {
    std::longjmp(f->jump, kNoMemory);
}

// A syntax error of the reader's own: reported through the lexer, which is gone after.
[[noreturn]] void Syntax(XmsgFile f, const char *what, const char *text) {
    XutLexError(f->lex, "ERROR: %s <%s>\n", what, text != nullptr ? text : "");
    // An error function that comes back has left the lexer destroyed all the same.
    f->lex = nullptr;
    // Differs from kNoMemory, so FileTextRead takes the path on which the lexer is gone.
    std::longjmp(f->jump, 42);
}

// Callers go on only after success. The error number separates a refused allocation from a refused
// value, which is why FileTextRead clears it first.
void Check(XmsgFile f, X_BOOL ok) {
    if (ok)
        return;
    if (XutErrNumGet() == X_ERR_NO_MEMORY)
        NoMemory(f);
    // Callers accept a value's tokens before appending it, so the token shown is the one after the
    // refused value.
    Syntax(f, "Value refused", f->lex->token);
}

// Leaves level->msg alone: Block hands that on, or FileTextUnwind destroys it. A second call finds
// null pointers and zero counts and frees nothing.
void ClearLevel(TextLevel *level) {
    if (level->elements != nullptr) {
        // A slot counts before its value is made, so it may still be empty.
        if (level->kind == kTexts) {
            for (X_INT4 i = 0; i < level->count; i++)
                if (char *text = static_cast<char **>(level->elements)[i])
                    X_FREE(text);
        } else if (level->kind == kMsgs) {
            for (X_INT4 i = 0; i < level->count; i++)
                if (Xmsg msg = static_cast<Xmsg *>(level->elements)[i])
                    XmsgDestroy(msg);
        }
        X_FREE(level->elements);
    }
    if (level->bytes != nullptr)
        X_FREE(level->bytes);
    level->elements = nullptr;
    level->bytes = nullptr;
    level->count = level->capacity = level->byte_count = level->byte_capacity = 0;
    // Back to plain values, or the next array of numbers would be freed as if it held pointers.
    level->kind = kPlain;
}

// Room for one more element of size bytes in the level's array.
void *Slot(XmsgFile f, TextLevel *level, X_INT4 size) {
    // Capacity runs 16, 32, 64 and on to 67,108,864 elements (1 << 26); the doubling after that
    // counts as a refused allocation. The limit also keeps the doubling inside X_INT4.
    if (level->count == level->capacity) {
        X_INT4 more = level->capacity == 0 ? 16 : level->capacity * 2;
        if (more > (1 << 26))
            NoMemory(f);
        // The result is checked before it replaces level->elements, so that after a refusal the
        // level still has its old array for ClearLevel to free.
        void *grown = X_REALLOC(level->elements, static_cast<size_t>(more) * size);
        if (grown == nullptr)
            NoMemory(f);
        level->elements = grown;
        level->capacity = more;
    }
    // The slot counts from here on, before the caller fills it. The pointer holds until the next
    // Slot call on this level, which may move the array.
    return static_cast<char *>(level->elements) + static_cast<size_t>(level->count++) * size;
}

// Grows as Slot does, from 64 bytes, but with its own count and capacity, so that a level can hold
// elements and bytes at once. Binary values and arrays of utf8 texts need both.
void PushByte(XmsgFile f, TextLevel *level, X_UCHAR byte) {
    if (level->byte_count == level->byte_capacity) {
        X_INT4 more = level->byte_capacity == 0 ? 64 : level->byte_capacity * 2;
        if (more > (1 << 30))
            NoMemory(f);
        void *grown = X_REALLOC(level->bytes, static_cast<size_t>(more));
        if (grown == nullptr)
            NoMemory(f);
        level->bytes = static_cast<X_UCHAR *>(grown);
        level->byte_capacity = more;
    }
    level->bytes[level->byte_count++] = byte;
}

// The elements of an array (never NULL: an empty array is appended too).
const void *Elements(const TextLevel *level) {
    // Static, so that the address stays good after the return. It goes out together with a count
    // of 0, so it only has to be non-null.
    static const X_REAL16 kNone = 0;
    return level->elements != nullptr ? level->elements : &kNone;
}

bool IsUnknownWord(XutLex lex) {
    // The character after the word matters: unknown/x is a longer text and not the unknown value.
    return lex->kind >= 0 && strcasecmp(lex->token, "unknown") == 0 && lex->look != '/' &&
           lex->look != '$';
}

X_INT4 SignedInt(XutLex lex) {
    XutLexAcceptSignedInt(lex);
    return static_cast<X_INT4>(lex->num_value);
}

// An optional sign and a number; the number's text as written goes to text (at most 63
// characters kept; longer texts come back empty).
X_REAL8 SignedNumber(XmsgFile f, char *text, size_t size) {
    XutLex lex = f->lex;
    bool negative = false;
    if (lex->kind == X_LEX_MINUS || lex->kind == X_LEX_PLUS) {
        negative = lex->kind == X_LEX_MINUS;
        XutLexAccept(lex, lex->kind);
    }
    text[0] = '\0';
    // Copied before the accept below moves the lexer on. With a size of 64, a token of 63
    // characters still fits with its NUL; one of 64 leaves text empty.
    if (lex->kind == X_LEX_NUMBER && static_cast<size_t>(lex->token_len) < size)
        std::memcpy(text, lex->token, static_cast<size_t>(lex->token_len) + 1);
    XutLexAccept(lex, X_LEX_NUMBER);
    // Negating the real keeps the sign of a zero: -0 comes back as negative zero, which the
    // writer's SameReal tells apart from 0.
    return negative ? -lex->num_value : lex->num_value;
}

X_REAL8 SignedReal(XmsgFile f) {
    char text[64];
    return SignedNumber(f, text, sizeof text);
}

// A 64-bit integer from the number's text; a fraction or exponent is cut toward zero.
X_INT8 SignedInt8(XmsgFile f) {
    // Plain digits are converted by hand because a real holds 53 bits: 9007199254740993 would come
    // back as 9007199254740992. Other texts, and those too long to be kept, go through the real
    // value. The sign is looked at before SignedNumber consumes it.
    XutLex lex = f->lex;
    bool negative = lex->kind == X_LEX_MINUS;
    char text[64];
    X_REAL8 value = SignedNumber(f, text, sizeof text);
    bool digits_only = text[0] != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
    if (digits_only) {
        X_UINT8 magnitude = 0;
        for (const char *p = text; *p != '\0'; p++) {
            X_UINT8 digit = static_cast<X_UINT8>(*p - '0');
            // Tested before multiplying, so that magnitude never wraps. After 1844674407370955161
            // a further 5 gives UINT64_MAX and passes; a further 6 is refused, since (UINT64_MAX -
            // 6) / 10 is 1844674407370955160.
            if (magnitude > (UINT64_MAX - digit) / 10)
                Syntax(f, "Integer out of range", text);
            magnitude = magnitude * 10 + digit;
        }
        // The negative side reaches one further: -9223372036854775808 is accepted,
        // 9223372036854775808 is not.
        X_UINT8 limit = negative ? (X_UINT8{1} << 63) : (X_UINT8{1} << 63) - 1;
        if (magnitude > limit)
            Syntax(f, "Integer out of range", text);
        return negative ? static_cast<X_INT8>(0 - magnitude) : static_cast<X_INT8>(magnitude);
    }
    // Written as a negated test so that a NaN is refused too. The upper bound is excluded because
    // 2^63 does not fit, while -2^63 does.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        Syntax(f, "Integer out of range", text);
    return static_cast<X_INT8>(std::trunc(value));
}

// A quoted string (which may be empty) or a flexible string.
const char *Text(XutLex lex) {
    // The text returned belongs to the lexer, so callers copy it or pass it on before they accept
    // another token.
    if (lex->kind == X_LEX_STRING_CONST)
        XutLexAccept(lex, X_LEX_STRING_CONST);
    else
        XutLexAcceptFileName(lex);
    return lex->str_value.text != nullptr ? lex->str_value.text : "";
}

// Declared early because the functions recurse: Block reads fields through Verbose or Grammar,
// these call Value, and Value calls Block for a nested message.
Xmsg Block(XmsgFile f, int depth);

// Reads "{" and elements until "}"; element(f) reads one.
template <typename Element> void Braced(XmsgFile f, Element element) {
    XutLexAccept(f->lex, X_LEX_LBRACE);
    // Each call of element has to accept a token or jump, or the loop would not end.
    while (f->lex->kind != X_LEX_RBRACE)
        element();
    XutLexAccept(f->lex, X_LEX_RBRACE);
}

// The value is read before its slot is taken, so a syntax error in it leaves no unfilled slot
// counted. T is copied bytewise and has to be plain data.
template <typename T> void PlainArray(XmsgFile f, TextLevel *level, T (*read)(XmsgFile)) {
    Braced(f, [&] {
        T value = read(f);
        std::memcpy(Slot(f, level, sizeof(T)), &value, sizeof(T));
    });
}

// The readers from here to GuidOf share one signature, so that PlainArray can call each of them.
// Their return type sets the element width in the level, which has to be the one the append
// function takes: X_INT4 for booleans, for instance.
X_INT4 Int4Of(XmsgFile f) {
    return SignedInt(f->lex);
}
X_INT2 Int2Of(XmsgFile f) {
    return static_cast<X_INT2>(SignedInt(f->lex));
}
X_INT8 Int8Of(XmsgFile f) {
    return SignedInt8(f);
}
X_REAL8 Real8Of(XmsgFile f) {
    return SignedReal(f);
}
X_REAL4 Real4Of(XmsgFile f) {
    return static_cast<X_REAL4>(SignedReal(f));
}
X_INT4 BoolOf(XmsgFile f) {
    return XutLexAcceptBool(f->lex) ? 1 : 0;
}
XutGuid GuidOf(XmsgFile f) {
    XutLexAcceptGuidStr(f->lex);
    XutGuid guid;
    if (!XutGuidStrToGuid(f->lex->str_value.text, &guid))
        Syntax(f, "Malformed GUID", f->lex->str_value.text);
    return guid;
}

// The bytes of one utf8 text between braces, ended with a NUL where none is given.
void Utf8Bytes(XmsgFile f, TextLevel *level) {
    // The buffer itself is kept, to be reused for the next text of an array.
    level->byte_count = 0;
    Braced(f, [&] { PushByte(f, level, static_cast<X_UCHAR>(SignedInt(f->lex))); });
    // Added whatever the last byte was: { 72 105 0 } becomes 72 105 0 0, still the text "Hi", and
    // { } becomes the empty text.
    PushByte(f, level, 0);
}

// Appends one value to the level's message. The first switch takes scalars straight from the lexer
// and returns; the second collects arrays in the level, appends them in one call and clears the
// level.
void Value(XmsgFile f, int depth, X_INT4 code) {
    TextLevel *level = &f->levels[depth];
    Xmsg msg = level->msg;
    XutLex lex = f->lex;
    // BOOL and ID are carried in a field as INT4 and STR, and an unknown value has to be appended
    // under the type of the field.
    X_INT4 field_type = code == X_MSG_FT_BOOL ? X_MSG_FT_INT4
                        : code == X_MSG_FT_ID ? X_MSG_FT_STR
                                              : code;
    if (IsUnknownWord(lex) && plex::msg::IsFieldType(field_type)) {
        XutLexAcceptId(lex);
        Check(f, XmsgAppendUnknown(msg, field_type));
        return;
    }
    switch (code) {
    case X_MSG_FT_CHAR:
        Check(f, XmsgAppendChar(msg, static_cast<char>(SignedInt(lex))));
        return;
    case X_MSG_FT_BYTE:
        Check(f, XmsgAppendByte(msg, static_cast<X_UCHAR>(SignedInt(lex))));
        return;
    case X_MSG_FT_INT2:
        Check(f, XmsgAppendInt2(msg, static_cast<X_INT2>(SignedInt(lex))));
        return;
    case X_MSG_FT_INT4:
        Check(f, XmsgAppendInt4(msg, SignedInt(lex)));
        return;
    case X_MSG_FT_BOOL:
        Check(f, XmsgAppendInt4(msg, XutLexAcceptBool(lex) ? 1 : 0));
        return;
    case X_MSG_FT_INT8:
        Check(f, XmsgAppendInt8(msg, SignedInt8(f)));
        return;
    case X_MSG_FT_REAL4:
        Check(f, XmsgAppendReal4(msg, SignedReal(f)));
        return;
    case X_MSG_FT_REAL8:
        Check(f, XmsgAppendReal8(msg, SignedReal(f)));
        return;
    case X_MSG_FT_TIMESTAMP:
        Check(f, XmsgAppendTimestamp(msg, SignedReal(f)));
        return;
    case X_MSG_FT_BOOLEAN:
        Check(f, XmsgAppendBool(msg, XutLexAcceptBool(lex) ? 1 : 0));
        return;
    case X_MSG_FT_STR:
    case X_MSG_FT_ID:
        Check(f, XmsgAppendStr(msg, Text(lex)));
        return;
    case X_MSG_FT_XML: {
        XutXml xml = XutXmlCreateStatic(const_cast<char *>(Text(lex)));
        if (xml == nullptr)
            NoMemory(f);
        X_BOOL ok = XmsgAppendXml(msg, xml);
        // Destroyed before Check, because a jump out of Check would lose an object held by a local
        // alone.
        XutXmlDestroy(xml);
        Check(f, ok);
        return;
    }
    case X_MSG_FT_GUID:
        Check(f, XmsgAppendGuid(msg, GuidOf(f)));
        return;
    default:
        break;
    }
    // The array kinds collect their elements in the level first.
    ClearLevel(level);
    switch (code) {
    case X_MSG_FT_BINARY:
        PlainArray<X_INT4>(f, level, Int4Of);
        for (X_INT4 i = 0; i < level->count; i++)
            PushByte(f, level, static_cast<X_UCHAR>(static_cast<X_INT4 *>(level->elements)[i]));
        // With no elements both pointers are null; Elements then supplies an address to go with
        // the length 0.
        Check(f, XmsgAppendBinary(msg, level->bytes != nullptr ? level->bytes : Elements(level),
                                  level->byte_count));
        break;
    case X_MSG_FT_INT2_ARRAY:
        PlainArray<X_INT2>(f, level, Int2Of);
        Check(f,
              XmsgAppendInt2Array(msg, static_cast<const X_INT2 *>(Elements(level)), level->count));
        break;
    case X_MSG_FT_INT4_ARRAY:
        PlainArray<X_INT4>(f, level, Int4Of);
        Check(f,
              XmsgAppendInt4Array(msg, static_cast<const X_INT4 *>(Elements(level)), level->count));
        break;
    case X_MSG_FT_INT8_ARRAY:
        PlainArray<X_INT8>(f, level, Int8Of);
        Check(f,
              XmsgAppendInt8Array(msg, static_cast<const X_INT8 *>(Elements(level)), level->count));
        break;
    case X_MSG_FT_REAL4_ARRAY:
        PlainArray<X_REAL4>(f, level, Real4Of);
        Check(f, XmsgAppendReal4Array(msg, static_cast<const X_REAL4 *>(Elements(level)),
                                      level->count));
        break;
    case X_MSG_FT_REAL8_ARRAY:
    case X_MSG_FT_TIMESTAMP_ARRAY: {
        PlainArray<X_REAL8>(f, level, Real8Of);
        auto *a = static_cast<const X_REAL8 *>(Elements(level));
        Check(f, code == X_MSG_FT_REAL8_ARRAY ? XmsgAppendReal8Array(msg, a, level->count)
                                              : XmsgAppendTimestampArray(msg, a, level->count));
        break;
    }
    case X_MSG_FT_BOOLEAN_ARRAY:
        PlainArray<X_INT4>(f, level, BoolOf);
        Check(f,
              XmsgAppendBoolArray(msg, static_cast<const X_INT4 *>(Elements(level)), level->count));
        break;
    case X_MSG_FT_GUID_ARRAY:
        PlainArray<XutGuid>(f, level, GuidOf);
        Check(f, XmsgAppendGuidArray(msg, static_cast<const XutGuid *>(Elements(level)),
                                     level->count));
        break;
    case X_MSG_FT_STR_ARRAY:
        // Set before the first slot is taken, so that a jump halfway frees the texts collected so
        // far.
        level->kind = kTexts;
        Braced(f, [&] {
            // The slot is nulled before Text runs, since Text may jump and ClearLevel would then
            // free whatever the fresh memory held.
            char **slot = static_cast<char **>(Slot(f, level, sizeof(char *)));
            *slot = nullptr;
            *slot = plex::msg::CopyStr(Text(lex));
            if (*slot == nullptr)
                NoMemory(f);
        });
        Check(f, XmsgAppendStrArray(msg, static_cast<X_CONST_STR const *>(Elements(level)),
                                    level->count));
        break;
    case X_MSG_FT_UTF8:
        Utf8Bytes(f, level);
        Check(f, XmsgAppendUtf8(msg, reinterpret_cast<const char *>(level->bytes)));
        break;
    case X_MSG_FT_UTF8_ARRAY:
        level->kind = kTexts;
        Braced(f, [&] {
            // The bytes are gathered first and then copied out, as the next text overwrites the
            // level's byte buffer.
            Utf8Bytes(f, level);
            char **slot = static_cast<char **>(Slot(f, level, sizeof(char *)));
            *slot = nullptr;
            *slot = plex::msg::CopyStr(reinterpret_cast<const char *>(level->bytes));
            if (*slot == nullptr)
                NoMemory(f);
        });
        Check(f, XmsgAppendUtf8Array(msg, static_cast<X_CONST_STR const *>(Elements(level)),
                                     level->count));
        break;
    case X_MSG_FT_MSG: {
        // Once Block returns, the inner message is held by this local alone, so nothing may jump
        // until it is destroyed. That is why the result is kept and checked last.
        Xmsg inner = Block(f, depth + 1);
        X_BOOL ok = XmsgAppendMsg(msg, inner);
        XmsgDestroy(inner);
        Check(f, ok);
        break;
    }
    case X_MSG_FT_MSG_ARRAY:
        level->kind = kMsgs;
        Braced(f, [&] {
            // Block works in the next level, so this array does not move while the slot is being
            // filled. If Block jumps, the slot is still null and the unfinished message hangs off
            // its own level.
            Xmsg *slot = static_cast<Xmsg *>(Slot(f, level, sizeof(Xmsg)));
            *slot = nullptr;
            *slot = Block(f, depth + 1);
        });
        Check(f, XmsgAppendMsgArray(msg, static_cast<Xmsg const *>(Elements(level)), level->count));
        break;
    default: {
        X_CONST_STR name = nullptr;
        XmsgFtToStr(code, &name);
        Syntax(f, "Field type cannot be read", name);
    }
    }
    ClearLevel(level);
}

void Verbose(XmsgFile f, int depth) {
    Braced(f, [&] {
        XutLex lex = f->lex;
        char word[64] = "";
        if (lex->kind >= 0)
            std::snprintf(word, sizeof word, "%s", lex->token);
        XutLexAcceptId(lex);
        X_INT4 code = 0;
        if (!XmsgStrToFt(word, &code) || !plex::msg::IsFieldType(code))
            Syntax(f, "Unknown field type", word);
        Value(f, depth, code);
    });
}

void Grammar(XmsgFile f, int depth, const GrammarElem *grammar) {
    for (const GrammarElem *e = grammar; e != nullptr; e = e->next) {
        if (e->type != X_MSG_FT_GROUP) {
            Value(f, depth, e->type);
            continue;
        }
        // Without a brace the group is read exactly once; with one it repeats. For a group of STR
        // and INT4, { "a" 1 "b" 2 } gives four fields in two rounds.
        if (f->lex->kind != X_LEX_LBRACE) {
            for (const GrammarElem *g = e->group; g != nullptr; g = g->next)
                Value(f, depth, g->type);
            continue;
        }
        XutLexAccept(f->lex, X_LEX_LBRACE);
        // The test of e->group keeps an empty group from looping without accepting a token. The
        // closing brace is looked for between rounds only, so a round broken off halfway is a
        // syntax error.
        while (e->group != nullptr && f->lex->kind != X_LEX_RBRACE)
            for (const GrammarElem *g = e->group; g != nullptr; g = g->next)
                Value(f, depth, g->type);
        XutLexAccept(f->lex, X_LEX_RBRACE);
    }
}

void Option(XmsgFile f, Xmsg msg) {
    XutLex lex = f->lex;
    XutLexAccept(lex, X_LEX_MINUS);
    // Saved before the accept below moves the lexer on, as the comparisons and the error message
    // still need the word.
    char word[64] = "";
    if (lex->kind >= 0)
        std::snprintf(word, sizeof word, "%s", lex->token);
    XutLexAcceptId(lex);
    X_INT4 code = 0;
    if (strcasecmp(word, "delivery_mode") == 0) {
        char mode[64] = "";
        if (lex->kind >= 0)
            std::snprintf(mode, sizeof mode, "%s", lex->token);
        XutLexAcceptId(lex);
        if (!XmsgStrToDeliveryMode(mode, &code))
            Syntax(f, "Unknown delivery mode", mode);
        Check(f, XmsgSetDeliveryMode(msg, code));
    } else if (strcasecmp(word, "lb_mode") == 0) {
        char mode[64] = "";
        if (lex->kind >= 0)
            std::snprintf(mode, sizeof mode, "%s", lex->token);
        XutLexAcceptId(lex);
        if (!XmsgStrToLbMode(mode, &code))
            Syntax(f, "Unknown load balancing mode", mode);
        Check(f, XmsgSetLbMode(msg, code));
    } else if (strcasecmp(word, "delivery_timeout") == 0) {
        X_REAL8 seconds = SignedReal(f);
        // The value of a timeout never set reads back as never set.
        if (seconds != X_MSG_DELIVERY_TIMEOUT_UNKNOWN)
            Check(f, XmsgSetDeliveryTimeout(msg, seconds));
    } else if (strcasecmp(word, "priority") == 0) {
        Check(f, XmsgSetPriority(msg, static_cast<X_INT2>(SignedInt(lex))));
    } else if (strcasecmp(word, "user_prop") == 0) {
        Check(f, XmsgSetUserProp(msg, SignedInt(lex)));
    } else if (strcasecmp(word, "sender") == 0) {
        Check(f, XmsgSetSender(msg, Text(lex)));
    } else if (strcasecmp(word, "header_encode") == 0) {
        Check(f, XmsgSetHeaderStrEncode(msg, 1));
    } else if (strcasecmp(word, "compression") == 0) {
        Check(f, XmsgSetCompression(msg, 1));
    } else if (strcasecmp(word, "local_delivery") == 0) {
        Check(f, XmsgSetLocalDelivery(msg, 1));
    } else {
        Syntax(f, "Unknown option", word);
    }
}

// One block at a nesting level; the message moves from the level to the caller.
Xmsg Block(XmsgFile f, int depth) {
    // Tested before the level is touched, since depth is the index into f->levels. The outermost
    // block has depth 0.
    if (depth >= plex::msg::packet::kMaxNesting)
        Syntax(f, "Messages nested too deep", f->lex->token);
    // The number of levels FileTextUnwind visits, so it is raised before anything hangs off this
    // one. It stays up when a nested block ends; an emptied level costs the unwinding nothing.
    if (f->depth < depth + 1)
        f->depth = depth + 1;
    TextLevel *level = &f->levels[depth];
    XutLex lex = f->lex;
    XmsgMt mt = nullptr;
    bool by_number =
        lex->kind == X_LEX_NUMBER || lex->kind == X_LEX_MINUS || lex->kind == X_LEX_PLUS;
    if (by_number) {
        X_INT4 num = SignedInt(lex);
        X_INT4 state[X_ERR_STATE_WORDS];
        // A failed lookup is no error here, so the error state is put back; a number left behind
        // could be taken for the cause of a later failure.
        XutErrNumSave(state);
        mt = XmsgMtLookupByNum(num);
        XutErrNumRestore(state);
        // An unknown number still makes a message of that number. An unknown name gives no number
        // to use, so it ends in a syntax error below.
        level->msg = mt != nullptr ? XmsgCreate(mt) : XmsgAllocInternal(num, 1024, 1024, 128);
    } else {
        char name[64] = "";
        if (lex->kind >= 0)
            std::snprintf(name, sizeof name, "%s", lex->token);
        XutLexAcceptId(lex);
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        mt = XmsgMtLookup(name);
        XutErrNumRestore(state);
        if (mt == nullptr)
            Syntax(f, "Unknown message type", name);
        level->msg = XmsgCreate(mt);
    }
    Xmsg msg = level->msg;
    if (msg == nullptr)
        NoMemory(f);
    // After a type name the default sender comes before the options, so -sender replaces it. After
    // a type number it comes behind them, so _file is what stays.
    if (!by_number)
        Check(f, XmsgSetSender(msg, "_file"));
    while (lex->kind == X_LEX_MINUS)
        Option(f, msg);
    if (by_number)
        Check(f, XmsgSetSender(msg, "_file"));
    const char *dest = Text(lex);
    // An empty text or _null, which the writer puts for a message without a destination, leaves
    // the destination unset.
    if (dest[0] != '\0' && std::strcmp(dest, "_null") != 0 && !XmsgSetDest(msg, dest)) {
        if (XutErrNumGet() == X_ERR_NO_MEMORY)
            NoMemory(f);
        Syntax(f, "Invalid destination", dest);
    }
    const GrammarElem *grammar = mt != nullptr ? mt->grammar : nullptr;
    // A type number calls for verbose form even when the type is known, which matches the writer:
    // it puts a number only where it uses verbose form.
    if (mt == nullptr || by_number || (grammar != nullptr && grammar->type == X_MSG_FT_VERBOSE))
        Verbose(f, depth);
    else
        Grammar(f, depth, grammar);
    // The caller owns the message now; left in the level, it would be destroyed a second time by a
    // later unwinding.
    level->msg = nullptr;
    return msg;
}

} // namespace

namespace plex::msg {

// Frees what an interrupted read left behind, each level's collected elements and then its
// message. The lexer is not touched.
void FileTextUnwind(XmsgFile file) noexcept {
    for (int i = 0; i < file->depth; i++) {
        TextLevel *level = &file->levels[i];
        ClearLevel(level);
        if (level->msg != nullptr)
            XmsgDestroy(level->msg);
        level->msg = nullptr;
    }
    file->depth = 0;
}

// On true the caller owns *msg; on false *msg is unchanged and the error number tells no memory,
// corrupt text and end of file apart. A syntax error leaves file->lex null, and it is used here
// untested, so a lexer has to be in place before the next call.
bool FileTextRead(XmsgFile file, Xmsg *msg) noexcept {
    // Cleared for the read, so that a refusal the lexer reports is told from a syntax error;
    // a success puts the caller's error state back.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutErrNumSet(X_ERR_NONE);
    // Has to run before the first call that can jump. A local changed after it would have no
    // reliable value once the jump lands here.
    int jumped = setjmp(file->jump);
    if (jumped != 0) {
        if (jumped != kNoMemory)
            file->lex = nullptr; // its error function destroyed it
        // Worked out before the unwinding, so that nothing done there to the error number can
        // change the answer.
        bool no_memory = jumped == kNoMemory || XutErrNumGet() == X_ERR_NO_MEMORY;
        FileTextUnwind(file);
        XutErrNumSet(no_memory ? X_ERR_NO_MEMORY : X_ERR_MSG_CORRUPT);
        return false;
    }
    // Input may end here, between blocks; inside a block the lexer finds a token missing and
    // reports a syntax error.
    if (file->lex->kind == X_LEX_EOF) {
        XutErrNumSet(X_ERR_END_OF_FILE);
        return false;
    }
    Xmsg read = Block(file, 0);
    file->depth = 0;
    *msg = read;
    XutErrNumRestore(state);
    return true;
}

} // namespace plex::msg
