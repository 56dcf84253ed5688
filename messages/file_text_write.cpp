// The text writer of message files: one block per message, through its type's grammar or
// in verbose form, with the header options the ZBMSGFILE* switches ask for. Every text is
// written so that the reader takes it back as the same value.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/config/lex.h"
#include "messages/field.h"
#include "messages/file.h"
#include "messages/msg.h"
#include "messages/mt.h"
#include "messages/packet/packet.h"
#include "messages/print.h"

namespace {

using plex::msg::GrammarElem;

// Being set is enough: a variable set to 0 or to nothing turns its option on too. The environment
// is asked again for each block.
bool Switch(const char *name) {
    return std::getenv(name) != nullptr;
}

// Whether text is one number token as the lexer reads it, with an optional sign before.
bool NumberToken(const char *text, const char **digits) {
    // The digits pointer is set past the sign, because the reader takes the sign as a token of its
    // own and the number's value is computed without it.
    const char *p = text;
    if (*p == '-' || *p == '+')
        p++;
    *digits = p;
    // One digit on either side of the point will do: .5 and 5. pass, a lone point does not.
    bool any = false;
    while (*p >= '0' && *p <= '9')
        p++, any = true;
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9')
            p++, any = true;
    }
    if (!any)
        return false;
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-')
            p++;
        while (*p >= '0' && *p <= '9')
            p++;
    }
    // The whole text has to be used up; anything left over means the lexer would see more than one
    // token.
    return *p == '\0';
}

// A REAL4 is compared after narrowing, as the reader narrows it too. The sign bit is compared
// separately because 0.0 == -0.0 holds.
bool SameReal(double a, double b, bool real4) {
    if (real4)
        return static_cast<float>(a) == static_cast<float>(b) &&
               std::signbit(static_cast<float>(a)) == std::signbit(static_cast<float>(b));
    return a == b && std::signbit(a) == std::signbit(b);
}

// The text of a real that reads back as the same value: the library's number format where
// it holds the value, else enough digits to; an infinity as a number too large for a real.
const char *RealText(double value, bool real4, char *buffer) {
    // The result may be a literal instead of the buffer, so callers use the returned pointer. The
    // buffer needs 256 bytes, the bound given to snprintf below.
    if (std::isinf(value))
        return value > 0 ? "1e999" : "-1e999";
    XutRealToStrCopy(value, buffer);
    const char *digits = nullptr;
    if (NumberToken(buffer, &digits)) {
        // Tries the library's text by converting it back the way the lexer would. The sign was
        // skipped by NumberToken, so it is applied to the result afterwards.
        double back = plex::ut::LexNumberValue(digits, std::strlen(digits));
        if (buffer[0] == '-')
            back = -back;
        if (SameReal(back, value, real4))
            return buffer;
    }
    // Nine significant digits tell any two floats apart and seventeen any two doubles. As a REAL4,
    // 0.1 would come out here as 0.100000001.
    std::snprintf(buffer, 256, real4 ? "%.9g" : "%.17g", value);
    return buffer;
}

// Spelled out as ASCII ranges, so that the result does not change with the locale as isalnum
// would.
bool WordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a text reads back whole as a flexible string: runs of at most 63 word characters
// joined by single slashes, and not the word UNKNOWN.
bool PlainWord(const char *text) {
    // The bare word would be read as an unknown value. The comparison covers the whole text, so
    // unknown/x may stay unquoted, in step with the slash test in the reader's IsUnknownWord.
    if (*text == '\0' || strcasecmp(text, "unknown") == 0)
        return false;
    // Length of the current run between slashes. In a/b it goes 1, 0, 1 and the text passes; a//b
    // fails at its second slash, where run is 0, and a/ fails because nothing follows the slash.
    int run = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (WordChar(*p)) {
            if (++run > 63)
                return false;
        } else if (*p == '/' && run > 0 && p[1] != '\0') {
            run = 0;
        } else {
            return false;
        }
    }
    return true;
}

// Carries the output stream through the functions below. The stream belongs to the message file
// and is not closed here.
struct Writer {
    FILE *out;
};

// Results of single writes are not looked at here; FileTextWrite asks the stream once at the end.
void Put(Writer *w, const char *text) {
    std::fputs(text, w->out);
}

// The attribute has the compiler check the arguments against the format, which is the second
// parameter.
__attribute__((format(printf, 2, 3))) void Printf(Writer *w, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(w->out, format, args);
    va_end(args);
}

void Quoted(Writer *w, const char *text) {
    XutDumpString(w->out, text);
}

// A word of the grammar, a destination or a sender: unquoted where that reads back.
void Word(Writer *w, const char *text) {
    if (PlainWord(text))
        Put(w, text);
    else
        Quoted(w, text);
}

// Declared early because nested messages recurse: WriteBlock writes fields through VerboseField or
// GrammarFields, these reach Value through FieldValue, and Value calls WriteBlock again.
bool WriteBlock(Writer *w, Xmsg msg, int depth);

// Each byte goes out as a decimal number with a space before it. The line break after every 16 is
// layout only, since the reader needs no more than space between numbers.
void Bytes(Writer *w, const X_UCHAR *bytes, X_INT8 n) {
    for (X_INT8 i = 0; i < n; i++) {
        Printf(w, " %d", static_cast<int>(bytes[i]));
        if ((i + 1) % 16 == 0)
            Put(w, "\n");
    }
}

// One value of the field under the cursor, read with its reader; false when it cannot be
// read (the cursor then stays).
bool Value(Writer *w, Xmsg msg, X_INT4 type, bool id, bool as_bool, int depth) {
    // Scratch space for RealText, which may write up to 256 bytes. In the real arrays it is reused
    // for each element, because the text is written out before the next one is made.
    char buffer[256];
    char guid[X_GUID_STR_SIZE];
    X_INT4 n = 0;
    switch (type) {
    case X_MSG_FT_CHAR: {
        char c;
        if (!XmsgNextChar(msg, &c))
            return false;
        // Goes through unsigned char so that the number is the same whether char is signed or not:
        // the byte 0xE9 prints as 233, and the reader's cast to char gives the same byte back.
        Printf(w, "%d", static_cast<int>(static_cast<unsigned char>(c)));
        return true;
    }
    case X_MSG_FT_BYTE: {
        X_UCHAR c;
        if (!XmsgNextByte(msg, &c))
            return false;
        Printf(w, "%d", static_cast<int>(c));
        return true;
    }
    case X_MSG_FT_INT2: {
        X_INT2 v;
        if (!XmsgNextInt2(msg, &v))
            return false;
        Printf(w, "%d", static_cast<int>(v));
        return true;
    }
    case X_MSG_FT_INT4: {
        X_INT4 v;
        if (!XmsgNextInt4(msg, &v))
            return false;
        // Set only for a BOOL in a grammar, where the reader expects a truth word. In verbose form
        // the type word says INT4 and the number is written.
        if (as_bool)
            Put(w, v != 0 ? "TRUE" : "FALSE");
        else
            Printf(w, "%ld", static_cast<long>(v));
        return true;
    }
    case X_MSG_FT_INT8: {
        X_INT8 v;
        if (!XmsgNextInt8(msg, &v))
            return false;
        Printf(w, "%lld", static_cast<long long>(v));
        return true;
    }
    case X_MSG_FT_REAL4: {
        X_REAL4 v;
        if (!XmsgNextReal4(msg, &v))
            return false;
        // The true asks for a text that is exact as a float, which is often shorter than the text
        // of the same value as a double.
        Put(w, RealText(v, true, buffer));
        return true;
    }
    case X_MSG_FT_REAL8:
    case X_MSG_FT_TIMESTAMP: {
        X_REAL8 v;
        // Both types hold an X_REAL8, but each has to be read with the function for its own type.
        if (!(type == X_MSG_FT_REAL8 ? XmsgNextReal8(msg, &v) : XmsgNextTimestamp(msg, &v)))
            return false;
        Put(w, RealText(v, false, buffer));
        return true;
    }
    case X_MSG_FT_BOOLEAN: {
        X_INT4 v;
        if (!XmsgNextBool(msg, &v))
            return false;
        Put(w, v != 0 ? "TRUE" : "FALSE");
        return true;
    }
    case X_MSG_FT_STR: {
        X_STR s;
        if (!XmsgNextStr(msg, &s))
            return false;
        // An ID may stand unquoted if it reads back that way. A plain string is always quoted, so
        // the text unknown cannot be mistaken for an unknown value.
        if (id)
            Word(w, s);
        else
            Quoted(w, s);
        return true;
    }
    case X_MSG_FT_XML: {
        XutXml x;
        X_STR s = nullptr;
        if (!XmsgNextXml(msg, &x) || !XutXmlGetStr(x, &s))
            return false;
        Quoted(w, s != nullptr ? s : "");
        return true;
    }
    case X_MSG_FT_GUID: {
        XutGuid g;
        if (!XmsgNextGuid(msg, &g))
            return false;
        Put(w, XutGuidToGuidStr(&g, guid));
        return true;
    }
    case X_MSG_FT_BINARY: {
        X_PTR data;
        if (!XmsgNextBinary(msg, &data, &n))
            return false;
        Put(w, "{\n");
        // The count comes from the field, so zero bytes inside the data are written like any
        // others. With n at 0 the braces stay empty, and the reader makes an empty binary of them.
        Bytes(w, static_cast<const X_UCHAR *>(data), n);
        Put(w, "\n}");
        return true;
    }
    case X_MSG_FT_INT2_ARRAY: {
        X_INT2 *a;
        if (!XmsgNextInt2Array(msg, &a, &n))
            return false;
        Put(w, "{\n");
        for (X_INT4 i = 0; i < n; i++) {
            // The line breaks in this and the other number arrays are for the eye; the reader goes
            // by the braces and takes as many elements as it finds.
            Printf(w, " %d", static_cast<int>(plex::msg::ElementAt<X_INT2>(a, i)));
            if ((i + 1) % 10 == 0)
                Put(w, "\n");
        }
        Put(w, "\n}");
        return true;
    }
    case X_MSG_FT_INT4_ARRAY: {
        X_INT4 *a;
        if (!XmsgNextInt4Array(msg, &a, &n))
            return false;
        Put(w, "{\n");
        for (X_INT4 i = 0; i < n; i++) {
            Printf(w, " %ld", static_cast<long>(plex::msg::ElementAt<X_INT4>(a, i)));
            if ((i + 1) % 5 == 0)
                Put(w, "\n");
        }
        Put(w, "\n}");
        return true;
    }
    case X_MSG_FT_INT8_ARRAY: {
        X_INT8 *a;
        if (!XmsgNextInt8Array(msg, &a, &n))
            return false;
        Put(w, "{\n");
        for (X_INT4 i = 0; i < n; i++) {
            Printf(w, " %lld", static_cast<long long>(plex::msg::ElementAt<X_INT8>(a, i)));
            if ((i + 1) % 3 == 0)
                Put(w, "\n");
        }
        Put(w, "\n}");
        return true;
    }
    case X_MSG_FT_REAL4_ARRAY: {
        X_REAL4 *a;
        if (!XmsgNextReal4Array(msg, &a, &n))
            return false;
        Put(w, "{");
        for (X_INT4 i = 0; i < n; i++) {
            Printf(w, " %s", RealText(plex::msg::ElementAt<X_REAL4>(a, i), true, buffer));
            if ((i + 1) % 2 == 0)
                Put(w, "\n");
        }
        Put(w, "\n}");
        return true;
    }
    case X_MSG_FT_REAL8_ARRAY:
    case X_MSG_FT_TIMESTAMP_ARRAY: {
        X_REAL8 *a;
        if (!(type == X_MSG_FT_REAL8_ARRAY ? XmsgNextReal8Array(msg, &a, &n)
                                           : XmsgNextTimestampArray(msg, &a, &n)))
            return false;
        Put(w, "{");
        for (X_INT4 i = 0; i < n; i++) {
            Printf(w, " %s", RealText(plex::msg::ElementAt<X_REAL8>(a, i), false, buffer));
            if ((i + 1) % 2 == 0)
                Put(w, "\n");
        }
        Put(w, "\n}");
        return true;
    }
    case X_MSG_FT_BOOLEAN_ARRAY: {
        X_INT4 *a;
        if (!XmsgNextBoolArray(msg, &a, &n))
            return false;
        Put(w, "{");
        for (X_INT4 i = 0; i < n; i++) {
            Put(w, plex::msg::ElementAt<X_INT4>(a, i) != 0 ? " TRUE" : " FALSE");
            if ((i + 1) % 5 == 0)
                Put(w, "\n");
        }
        Put(w, "\n}");
        return true;
    }
    case X_MSG_FT_STR_ARRAY: {
        X_STR *a;
        if (!XmsgNextStrArray(msg, &a, &n))
            return false;
        Put(w, "{\n");
        for (X_INT4 i = 0; i < n; i++) {
            Put(w, " ");
            Quoted(w, plex::msg::ElementAt<char *>(a, i));
            Put(w, "\n");
        }
        Put(w, "}");
        return true;
    }
    case X_MSG_FT_GUID_ARRAY: {
        XutGuid *a;
        if (!XmsgNextGuidArray(msg, &a, &n))
            return false;
        Put(w, "{\n");
        for (X_INT4 i = 0; i < n; i++) {
            // A local copy, because the conversion to text wants the address of a GUID.
            XutGuid g = plex::msg::ElementAt<XutGuid>(a, i);
            Put(w, XutGuidToGuidStr(&g, guid));
            Put(w, "\n");
        }
        Put(w, "}");
        return true;
    }
    case X_MSG_FT_UTF8: {
        X_STR s;
        if (!XmsgNextUtf8(msg, &s))
            return false;
        Put(w, "{\n");
        // The length includes the closing NUL, so "Hi" is written as 72 105 0 and an empty text as
        // a single 0. The reader stops at that NUL and is not disturbed by the one it adds itself.
        Bytes(w, reinterpret_cast<const X_UCHAR *>(s), static_cast<X_INT8>(std::strlen(s)) + 1);
        Put(w, " }");
        return true;
    }
    case X_MSG_FT_UTF8_ARRAY: {
        X_STR *a;
        if (!XmsgNextUtf8Array(msg, &a, &n))
            return false;
        Put(w, "{\n");
        for (X_INT4 i = 0; i < n; i++) {
            // Each text has braces of its own inside the outer pair, since the reader collects one
            // text per inner pair.
            Put(w, " {");
            const char *text = plex::msg::ElementAt<char *>(a, i);
            Bytes(w, reinterpret_cast<const X_UCHAR *>(text),
                  static_cast<X_INT8>(std::strlen(text)) + 1);
            Put(w, " }\n");
        }
        Put(w, "}");
        return true;
    }
    case X_MSG_FT_REAL16:
    case X_MSG_FT_REAL16_ARRAY: {
        // Written for the eye only: the reader refuses it.
        X_REAL16 one;
        // Lets a single value go through the same loop as an array, as an array of one. When the
        // field is an array, the read below points a at its elements instead.
        X_REAL16 *a = &one;
        if (type == X_MSG_FT_REAL16) {
            if (!XmsgNextReal16(msg, &one))
                return false;
            n = 1;
        } else if (!XmsgNextReal16Array(msg, &a, &n)) {
            return false;
        }
        for (X_INT4 i = 0; i < n; i++)
            Bytes(w, reinterpret_cast<const X_UCHAR *>(&a[i]), 16);
        return true;
    }
    case X_MSG_FT_MSG: {
        Xmsg inner;
        if (!XmsgNextMsg(msg, &inner))
            return false;
        // The nested block starts on the current line with its own type name and header, just as
        // the reader's Block expects it after the type word or in the place of a grammar element.
        return WriteBlock(w, inner, depth + 1);
    }
    case X_MSG_FT_MSG_ARRAY: {
        Xmsg *a;
        if (!XmsgNextMsgArray(msg, &a, &n))
            return false;
        Put(w, "{\n");
        for (X_INT4 i = 0; i < n; i++)
            if (!WriteBlock(w, plex::msg::ElementAt<Xmsg>(a, i), depth + 1))
                return false;
        Put(w, "}");
        return true;
    }
    default:
        XutErrNumSet(X_ERR_FIELD_TYPE_MISMATCH);
        return false;
    }
}

// The field under the cursor as its value's text, UNKNOWN for an unknown value.
bool FieldValue(Writer *w, Xmsg msg, X_INT4 index, bool id, bool as_bool, int depth) {
    // The index and the read cursor have to point at the same field: the index gives type and
    // flags, the cursor gives the value. Callers keep them in step by starting both at 0 and
    // reading one value per index.
    XmsgField field = plex::msg::FieldAt(msg, index);
    // Looked at before the value is read, since an unknown field has no value to print.
    // XmsgNextUnknown is still called, to move the cursor on to the next field.
    if ((field->flags & X_MSG_FIELD_UNKNOWN) != 0) {
        if (!XmsgNextUnknown(msg))
            return false;
        Put(w, "UNKNOWN");
        return true;
    }
    return Value(w, msg, field->type, id, as_bool, depth);
}

// One field in verbose form: its type word and its value on a line of their own.
bool VerboseField(Writer *w, Xmsg msg, X_INT4 index, int depth) {
    X_CONST_STR word = nullptr;
    if (!XmsgFtToStr(plex::msg::FieldAt(msg, index)->type, &word)) {
        XutErrNumSet(X_ERR_FIELD_TYPE_MISMATCH);
        return false;
    }
    Printf(w, "  %s ", word);
    // Both flags are false because the type word just written names the stored type, and the
    // reader picks its value syntax from that word.
    if (!FieldValue(w, msg, index, false, false, depth))
        return false;
    Put(w, "\n");
    return true;
}

void List(Writer *w, const char *option, char **list, X_INT4 count) {
    Printf(w, " -%s {", option);
    for (X_INT4 i = 0; i < count; i++) {
        // Empty entries are left out, so the braces may hold fewer names than count.
        if (list[i] == nullptr)
            continue;
        Put(w, " ");
        Quoted(w, list[i]);
    }
    Put(w, " }");
}

void Options(Writer *w, Xmsg msg) {
    char buffer[256];
    if (Switch("ZBMSGFILESENDER")) {
        Put(w, " -sender ");
        // _null stands for a sender that is not set.
        Word(w, msg->sender != nullptr ? msg->sender : "_null");
    }
    if (Switch("ZBMSGFILEDESTSERVERLIST") && msg->num_dest_servers > 0) {
        Put(w, " -dest_server_list {");
        // True while an inner brace is open. A null entry ends the current group: the list a, b,
        // null, c gives one pair of braces with a and b and another with c. Two nulls in a row
        // make no empty group, as a brace is opened only when a name follows.
        bool open = false;
        for (X_INT4 i = 0; i < msg->num_dest_servers; i++) {
            const char *name = msg->dest_server_list[i];
            if (name == nullptr) {
                if (open)
                    Put(w, " }");
                open = false;
                continue;
            }
            if (!open)
                Put(w, "{");
            open = true;
            Put(w, " ");
            Quoted(w, name);
        }
        if (open)
            Put(w, " }");
        Put(w, "}");
    }
    if (Switch("ZBMSGFILETIMESTAMP")) {
        // The time of writing, not one taken from the message. It stands behind // and so runs to
        // the end of the line; ctime_r ends its text with a newline, which is cut, and the format
        // supplies the one that lets the header go on below.
        std::time_t now = std::time(nullptr);
        char text[64] = "";
        if (ctime_r(&now, text) != nullptr)
            text[std::strcspn(text, "\n")] = '\0';
        Printf(w, "     //%s\n", text);
    }
    if (Switch("ZBMSGFILESENDERSERVER")) {
        Put(w, " -sender_server ");
        Word(w, msg->sender_server != nullptr ? msg->sender_server : "_null");
    }
    if (Switch("ZBMSGFILESCOPELIST") && msg->num_scopes > 0)
        List(w, "scope_list", msg->scope_list, msg->num_scopes);
    if (Switch("ZBMSGFILEDESTCLIENTLIST") && msg->num_dest_clients > 0)
        List(w, "dest_client_list", msg->dest_client_list, msg->num_dest_clients);
    if (Switch("ZBMSGFILEPRIORITY"))
        Printf(w, " -priority %d", static_cast<int>(msg->priority));
    if (Switch("ZBMSGFILECOMPRESSION"))
        Printf(w, " -compression %ld", static_cast<long>(msg->compression));
    if (Switch("ZBMSGFILESEQNUM"))
        Printf(w, " -seq_num %ld", static_cast<long>(msg->seq_num));
    if (Switch("ZBMSGFILESERVERSEQNUM"))
        Printf(w, " -seq_num %ld", static_cast<long>(msg->srv_seq_num));
    X_CONST_STR name = nullptr;
    // A mode without a name is left out, as the name is printed only after the lookup has
    // succeeded.
    if (Switch("ZBMSGFILEDELIVERYMODE") && XmsgDeliveryModeToStr(msg->delivery_mode, &name))
        Printf(w, " -delivery_mode %s", name);
    if (Switch("ZBMSGFILELBMODE") && XmsgLbModeToStr(msg->lb_mode, &name))
        Printf(w, " -lb_mode %s", name);
    // Written for a timeout never set as well: RealText keeps the value exact, so the reader
    // recognises it and leaves the timeout unset.
    if (Switch("ZBMSGFILEDELIVERYTIMEOUT"))
        Printf(w, " -delivery_timeout %s", RealText(msg->delivery_timeout, false, buffer));
    if (Switch("ZBMSGFILEUSERPROP"))
        Printf(w, " -user_prop %ld", static_cast<long>(msg->user_prop));
}

// The fields against the grammar's elements, a repeated group written in braces; false
// with 510 (the block ended) when a field does not fit.
bool GrammarFields(Writer *w, Xmsg msg, const GrammarElem *grammar, int depth) {
    // The place in the grammar is held in three pointers. Outside a group, current moves on with
    // each field. Once a group is opened, current stays and in_group circles through the group's
    // elements, so the group takes all remaining fields. With a grammar of STR and a group of INT4
    // and REAL8, five fields give the string and then two rounds in one pair of braces.
    const GrammarElem *current = grammar;
    const GrammarElem *group = nullptr; // the repeated group being written
    const GrammarElem *in_group = nullptr;
    for (X_INT4 i = 0; i < msg->num_fields; i++) {
        if (group == nullptr && current != nullptr && current->type == X_MSG_FT_GROUP) {
            Put(w, " {\n");
            group = current;
            in_group = group->group;
        }
        if (group != nullptr && group->group == nullptr) {
            // A group of no elements holds no field.
            XutErrNumSet(X_ERR_FIELD_TYPE_MISMATCH);
            return false;
        }
        const GrammarElem *element = group != nullptr ? in_group : current;
        if (element == nullptr) {
            // Past the end of the grammar: verbose lines.
            if (!VerboseField(w, msg, i, depth))
                return false;
            continue;
        }
        // A field never carries BOOL or ID itself, so the comparison uses INT4 or STR. The two
        // flags keep what the grammar asked for, which decides how the value is spelled.
        X_INT4 want = element->type;
        bool as_bool = want == X_MSG_FT_BOOL;
        bool id = want == X_MSG_FT_ID;
        if (as_bool)
            want = X_MSG_FT_INT4;
        else if (id)
            want = X_MSG_FT_STR;
        // Compared before anything of the field is written, and for unknown values too, because
        // the reader appends UNKNOWN under the type the grammar gives.
        if (plex::msg::FieldAt(msg, i)->type != want) {
            XutErrNumSet(X_ERR_FIELD_TYPE_MISMATCH);
            return false;
        }
        Put(w, " ");
        if (!FieldValue(w, msg, i, id, as_bool, depth))
            return false;
        if (group != nullptr) {
            // At the end of a round the pointer goes back to the group's first element, so
            // in_group is not null when the next field comes.
            in_group = in_group->next;
            if (in_group == nullptr) {
                Put(w, "\n");
                in_group = group->group;
            }
        } else {
            current = current->next;
        }
    }
    if (group != nullptr) {
        // A round broken off halfway: with a group of two elements and three fields, in_group
        // points at the second element here, and the reader would miss a value before the brace.
        if (in_group != group->group) {
            XutErrNumSet(X_ERR_FIELD_TYPE_MISMATCH);
            return false;
        }
        Put(w, "}");
    } else if (current != nullptr && current->type == X_MSG_FT_GROUP) {
        // The fields ended just before a group. The empty braces are needed, because without a
        // brace the reader would take the group as written once and look for its values.
        Put(w, " {\n}\n");
    } else if (current != nullptr) {
        // Fewer fields than the grammar asks for: the block would not read back.
        XutErrNumSet(X_ERR_FIELD_TYPE_MISMATCH);
        return false;
    }
    Put(w, "\n");
    return true;
}

bool WriteBlock(Writer *w, Xmsg msg, int depth) {
    // The same limit as in the reader's Block, so nesting that could not be read back is refused
    // before any of the block is written.
    if (depth >= plex::msg::packet::kMaxNesting) {
        XutErrNumSet(X_ERR_FIELD_TYPE_MISMATCH);
        return false;
    }
    // Comes before the first output, so a message refused here leaves nothing of itself in the
    // stream.
    if (!plex::msg::Valid(msg) || !plex::msg::Ready(msg))
        return false;
    X_INT4 state[X_ERR_STATE_WORDS];
    // A type that is not found is a normal case here, so the error state from before the lookup is
    // put back.
    XutErrNumSave(state);
    XmsgMt mt = XmsgMtLookupByNum(msg->type_num);
    XutErrNumRestore(state);
    if (mt != nullptr)
        Put(w, mt->name);
    else
        Printf(w, "%ld", static_cast<long>(msg->type_num));
    Options(w, msg);
    Put(w, " ");
    Word(w, msg->dest != nullptr ? msg->dest : "_null");
    // Writing reads the fields with the message's own cursor. It starts at the first field
    // wherever the caller had got to, and the caller's position is put back after success and
    // failure alike.
    X_INT4 cursor = msg->field_data_buf.read_position;
    msg->field_data_buf.read_position = 0;
    const GrammarElem *grammar = mt != nullptr ? mt->grammar : nullptr;
    bool ok = true;
    if (mt == nullptr || (grammar != nullptr && grammar->type == X_MSG_FT_VERBOSE)) {
        Put(w, " {\n");
        for (X_INT4 i = 0; ok && i < msg->num_fields; i++)
            ok = VerboseField(w, msg, i, depth);
        // After a failure the broken line is ended first, so that the closing brace still gets a
        // line of its own.
        Put(w, ok ? "}\n" : "\n}\n");
    } else if (grammar != nullptr && grammar->type == X_MSG_FT_GROUP && msg->num_fields == 0) {
        // GrammarFields would write the same braces and then one more newline.
        Put(w, " {\n}\n");
    } else {
        ok = GrammarFields(w, msg, grammar, depth);
        if (!ok)
            Put(w, "\n");
    }
    msg->field_data_buf.read_position = cursor;
    if (!ok) {
        // A refused allocation stays what it is; anything else is a field not written.
        if (XutErrNumGet() != X_ERR_NO_MEMORY)
            XutErrNumSet(X_ERR_FIELD_TYPE_MISMATCH);
        return false;
    }
    return true;
}

} // namespace

namespace plex::msg {

// On false, part of the block may already be in the stream, since text goes out as the fields are
// read.
bool FileTextWrite(XmsgFile file, Xmsg msg) noexcept {
    Writer w{file->file};
    bool ok = WriteBlock(&w, msg, 0);
    // The flush pushes out what is still buffered, so ferror covers all the unchecked writes
    // before it. An error of the stream goes ahead of the result of WriteBlock, because a block
    // formed without fault may still not have arrived.
    if (std::fflush(file->file) != 0 || std::ferror(file->file)) {
        XutErrNumSetC(errno);
        return false;
    }
    return ok;
}

} // namespace plex::msg
