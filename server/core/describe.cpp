// Texts of the inspection: a received message described item by item, and the escaping
// that keeps a value free of blanks on the control channel.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/propext.h>
#include <plexcore/msg/read.h>

#include <plexcore/ut/err.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "server/core/client.h"

namespace plex::server {

// Escapes blanks, control characters and bytes from 0x7f up as '%' and two hex digits: "a b"
// becomes "a%20b". The comma is escaped because lists are joined with commas, and '%' itself so
// that Unescape gives back the same text.
std::string Escape(const std::string &text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, a byte above 0x7f gives c >> 4 from 7 to 15; a negative char would index
    // outside the digits.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == ',') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A '%' without two hex digits after it is kept as it stands, so "5%" and "%zz" come through
// unchanged.
std::string Unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
            std::isxdigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Steps over the two digits; the loop's own increment passes the '%'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
std::string Lower(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// True for the bare name in any case and for a path whose last part is that name.
bool ForServer(std::string_view dest) {
    // Compared in place, without a lower-case copy: this runs for every message.
    static constexpr std::string_view kName = "_server";
    // Only a is lowered, so b must be in lower case already, as kName is.
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); i++)
            if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
                return false;
        return true;
    };
    // The length is tested first: for a shorter text the subtraction would wrap around and substr
    // would throw.
    if (dest.size() < kName.size() || !same(dest.substr(dest.size() - kName.size()), kName))
        return false;
    // The name must be a whole path part: "/rt/_server" matches, but "/my_server" does not, as a
    // 'y' stands before the ending. The bare name is accepted first, since it has no character
    // before it to look at.
    return dest.size() == kName.size() || dest[dest.size() - kName.size() - 1] == '/';
}

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty text here.
std::string Text(const char *text) {
    return text == nullptr ? std::string() : std::string(text);
}

template <typename T> std::string Join(const T *values, X_INT4 count) {
    std::string out;
    for (X_INT4 i = 0; i < count; i++) {
        if (i > 0)
            out += ',';
        T value;
        // Copying the bytes lets an element be read even where the array is not aligned for its
        // type.
        std::memcpy(&value, values + i, sizeof value);
        out += std::to_string(value);
    }
    return out;
}

// One field at the cursor as "type:value"; the cursor moves past it.
std::string Field(Xmsg msg) {
    X_INT4 type = 0;
    XmsgGetCurrentFieldType(msg, &type);
    X_CONST_STR name = nullptr;
    // A type without a name is shown by its number.
    std::string out = XmsgFtToStr(type, &name) && name != nullptr ? name : std::to_string(type);
    out += ':';
    // Each case returns as soon as its read succeeds. A failed read, like a type with no case,
    // goes on to the end, where the field is skipped and shown as "?" after its type.
    switch (type) {
    case X_MSG_FT_INT2: {
        X_INT2 v = 0;
        if (XmsgNextInt2(msg, &v))
            return out + std::to_string(v);
        break;
    }
    case X_MSG_FT_INT4: {
        X_INT4 v = 0;
        if (XmsgNextInt4(msg, &v))
            return out + std::to_string(v);
        break;
    }
    case X_MSG_FT_BOOLEAN: {
        X_INT4 v = 0;
        if (XmsgNextBool(msg, &v))
            return out + std::to_string(v);
        break;
    }
    case X_MSG_FT_INT8: {
        X_INT8 v = 0;
        if (XmsgNextInt8(msg, &v))
            return out + std::to_string(v);
        break;
    }
    case X_MSG_FT_REAL8: {
        X_REAL8 v = 0;
        if (XmsgNextReal8(msg, &v)) {
            char text[64];
            // Seventeen significant digits are enough to get the same double back when the text is
            // read again, so 0.1 shows as 0.10000000000000001.
            std::snprintf(text, sizeof text, "%.17g", v);
            return out + text;
        }
        break;
    }
    case X_MSG_FT_STR: {
        X_STR v = nullptr;
        if (XmsgNextStr(msg, &v))
            return out + Escape(Text(v));
        break;
    }
    case X_MSG_FT_STR_ARRAY: {
        X_STR *v = nullptr;
        X_INT4 n = 0;
        if (XmsgNextStrArray(msg, &v, &n)) {
            // Commas inside an element are escaped, so the plain ones only separate elements.
            for (X_INT4 i = 0; i < n; i++)
                out += (i > 0 ? "," : "") + Escape(Text(v[i]));
            return out;
        }
        break;
    }
    case X_MSG_FT_INT4_ARRAY: {
        X_INT4 *v = nullptr;
        X_INT4 n = 0;
        if (XmsgNextInt4Array(msg, &v, &n))
            return out + Join(v, n);
        break;
    }
    case X_MSG_FT_BINARY: {
        X_PTR v = nullptr;
        X_INT4 n = 0;
        if (XmsgNextBinary(msg, &v, &n)) {
            static const char kHex[] = "0123456789abcdef";
            const auto *bytes = static_cast<const X_UCHAR *>(v);
            for (X_INT4 i = 0; i < n; i++) {
                out += kHex[bytes[i] >> 4];
                out += kHex[bytes[i] & 15];
            }
            return out;
        }
        break;
    }
    default:
        break;
    }
    XmsgNextUnknown(msg);
    return out + "?";
}

} // namespace

// Copies the header items and the text of every field into a record of its own, which stays usable
// after the message is destroyed.
Received Describe(Xmsg msg) {
    Received r;
    XmsgGetTypeNum(msg, &r.type);
    X_STR text = nullptr;
    if (XmsgGetDest(msg, &text))
        r.dest = Text(text);
    text = nullptr;
    if (XmsgGetSender(msg, &text))
        r.sender = Text(text);
    text = nullptr;
    if (XmsgGetSenderServer(msg, &text))
        r.sender_server = Text(text);
    X_STR *scopes = nullptr;
    X_INT4 num_scopes = 0;
    if (XmsgGetScopeList(msg, &scopes, &num_scopes))
        for (X_INT4 i = 0; i < num_scopes; i++)
            r.scope += (i > 0 ? "," : "") + Text(scopes[i]);
    XmsgGetSeqNum(msg, &r.seq_num);
    XmsgGetDeliveryMode(msg, &r.delivery_mode);
    XmsgGetResendMode(msg, &r.resend_mode);
    XmsgGetLbMode(msg, &r.lb_mode);
    X_INT4 state[X_ERR_STATE_WORDS];
    // The lookup and the field reads below may set the error number, for instance when the
    // property is absent. It is saved here and restored at the end, so describing a message does
    // not disturb the caller's error state.
    XutErrNumSave(state);
    X_INT4 kind = 0;
    char *sid = nullptr;
    if (XmsgPropExtGet(msg, -99, &kind, &sid, nullptr) && kind == 3 && sid != nullptr)
        r.stream_id = sid;
    X_INT4 count = 0;
    XmsgGetNumFields(msg, &count);
    // The walk starts at the first field wherever the cursor stood, and Field moves it on by one
    // each time.
    XmsgSetCurrent(msg, 0);
    for (X_INT4 i = 0; i < count; i++) {
        if (i > 0)
            r.fields += ' ';
        r.fields += Field(msg);
    }
    // Puts the cursor back to the first field, so that code reading the message afterwards does
    // not start at its end.
    XmsgSetCurrent(msg, 0);
    XutErrNumRestore(state);
    return r;
}

} // namespace plex::server
