// A message described field by field, for comparing two messages that should hold the
// same values: the header items a file keeps, then each field's type, unknown flag and
// value bytes as its reader gives them (nested messages described in turn).
#pragma once

#include <plexcore/xmsg.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace plex::test {

// Declared ahead because DumpValue and DumpMsg call each other for nested messages; the default
// depth may be given only here.
inline std::string DumpMsg(Xmsg msg, int depth = 0);

// Writes the bytes in memory order, two digits each, so numbers dumped this way depend on the byte
// order of the machine. The unsigned cast keeps 0xff as "ff" instead of a sign-extended value.
inline std::string HexOf(const void *data, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(data)[i]);
        s += b;
    }
    return s;
}

// The element count comes first, then the raw bytes: the two X_UCHAR values 0x0a and 0xff give
// "2:0aff", and an empty array gives "0:".
template <typename T> std::string ArrayOf(const T *a, X_INT4 n) {
    return std::to_string(n) + ":" + HexOf(a, sizeof(T) * static_cast<std::size_t>(n));
}

// The brackets keep element borders visible: "a","b" gives "2:[a][b]" while "ab","" gives
// "2:[ab][]".
inline std::string TextsOf(char *const *a, X_INT4 n) {
    std::string s = std::to_string(n) + ":";
    for (X_INT4 i = 0; i < n; i++)
        s += std::string("[") + a[i] + "]";
    return s;
}

// One field's value under the cursor, or "!err N" when its reader fails.
inline std::string DumpValue(Xmsg msg, X_INT4 type, int depth) {
    X_INT4 n = 0;
    // Stays false for a type that no case below handles, so such a field is reported as an error
    // too.
    bool ok = false;
    std::string s;
    switch (type) {
    case X_MSG_FT_CHAR: {
        char v;
        ok = XmsgNextChar(msg, &v);
        s = HexOf(&v, 1);
        break;
    }
    case X_MSG_FT_BYTE: {
        X_UCHAR v;
        ok = XmsgNextByte(msg, &v);
        s = HexOf(&v, 1);
        break;
    }
    case X_MSG_FT_INT2: {
        X_INT2 v;
        ok = XmsgNextInt2(msg, &v);
        s = std::to_string(v);
        break;
    }
    case X_MSG_FT_INT4: {
        X_INT4 v;
        ok = XmsgNextInt4(msg, &v);
        s = std::to_string(v);
        break;
    }
    case X_MSG_FT_INT8: {
        X_INT8 v;
        ok = XmsgNextInt8(msg, &v);
        s = std::to_string(v);
        break;
    }
    case X_MSG_FT_BOOLEAN: {
        X_INT4 v;
        ok = XmsgNextBool(msg, &v);
        s = std::to_string(v);
        break;
    }
    case X_MSG_FT_REAL4: {
        X_REAL4 v;
        ok = XmsgNextReal4(msg, &v);
        // Reals are dumped as bytes, not as decimal text, so that rounding hides no difference and
        // 0.0 and -0.0 stay distinct.
        s = HexOf(&v, sizeof v);
        break;
    }
    case X_MSG_FT_REAL8:
    case X_MSG_FT_TIMESTAMP: {
        X_REAL8 v;
        ok = type == X_MSG_FT_REAL8 ? XmsgNextReal8(msg, &v) : XmsgNextTimestamp(msg, &v);
        s = HexOf(&v, sizeof v);
        break;
    }
    case X_MSG_FT_REAL16: {
        X_REAL16 v;
        ok = XmsgNextReal16(msg, &v);
        // Only the first 10 bytes take part in the comparison; what X_REAL16 stores after them is
        // left out.
        s = HexOf(&v, 10);
        break;
    }
    case X_MSG_FT_GUID: {
        XutGuid v;
        ok = XmsgNextGuid(msg, &v);
        s = HexOf(&v, sizeof v);
        break;
    }
    case X_MSG_FT_STR:
    case X_MSG_FT_UTF8: {
        X_STR v = nullptr;
        ok = type == X_MSG_FT_STR ? XmsgNextStr(msg, &v) : XmsgNextUtf8(msg, &v);
        // The pointer is read only after the reader succeeded, because a null pointer may not be
        // added to a std::string.
        s = ok ? std::string("[") + v + "]" : "";
        break;
    }
    case X_MSG_FT_XML: {
        XutXml v = nullptr;
        X_STR text = nullptr;
        ok = XmsgNextXml(msg, &v) && XutXmlGetStr(v, &text);
        // A null text after a successful read is shown as "[]", the same as an empty one.
        s = ok ? std::string("[") + (text != nullptr ? text : "") + "]" : "";
        break;
    }
    case X_MSG_FT_BINARY: {
        X_PTR v;
        ok = XmsgNextBinary(msg, &v, &n);
        s = ok ? ArrayOf(static_cast<const X_UCHAR *>(v), n) : "";
        break;
    }
// The element type is passed apart from the field code because they do not map one to one:
// booleans are read as X_INT4 and timestamps as X_REAL8.
#define PLEX_DUMP_ARRAY(CODE, T, CALL)                                                             \
    case CODE: {                                                                                   \
        T *v;                                                                                      \
        ok = CALL(msg, &v, &n);                                                                    \
        s = ok ? ArrayOf(v, n) : "";                                                               \
        break;                                                                                     \
    }
        PLEX_DUMP_ARRAY(X_MSG_FT_INT2_ARRAY, X_INT2, XmsgNextInt2Array)
        PLEX_DUMP_ARRAY(X_MSG_FT_INT4_ARRAY, X_INT4, XmsgNextInt4Array)
        PLEX_DUMP_ARRAY(X_MSG_FT_INT8_ARRAY, X_INT8, XmsgNextInt8Array)
        PLEX_DUMP_ARRAY(X_MSG_FT_BOOLEAN_ARRAY, X_INT4, XmsgNextBoolArray)
        PLEX_DUMP_ARRAY(X_MSG_FT_REAL4_ARRAY, X_REAL4, XmsgNextReal4Array)
        PLEX_DUMP_ARRAY(X_MSG_FT_REAL8_ARRAY, X_REAL8, XmsgNextReal8Array)
        PLEX_DUMP_ARRAY(X_MSG_FT_TIMESTAMP_ARRAY, X_REAL8, XmsgNextTimestampArray)
        PLEX_DUMP_ARRAY(X_MSG_FT_GUID_ARRAY, XutGuid, XmsgNextGuidArray)
#undef PLEX_DUMP_ARRAY
    case X_MSG_FT_STR_ARRAY:
    // String arrays need TextsOf: ArrayOf would dump the pointers, which differ between two equal
    // messages.
    case X_MSG_FT_UTF8_ARRAY: {
        X_STR *v;
        ok = type == X_MSG_FT_STR_ARRAY ? XmsgNextStrArray(msg, &v, &n)
                                        : XmsgNextUtf8Array(msg, &v, &n);
        s = ok ? TextsOf(v, n) : "";
        break;
    }
    case X_MSG_FT_MSG: {
        Xmsg v;
        ok = XmsgNextMsg(msg, &v);
        // An error inside the nested message stays within the braces, so this value does not begin
        // with "!err" and the outer message is still dumped to its end.
        s = ok ? "{" + DumpMsg(v, depth + 1) + "}" : "";
        break;
    }
    case X_MSG_FT_MSG_ARRAY: {
        Xmsg *v;
        // No count is written here; the number of brace pairs shows it, and an empty array gives
        // an empty value.
        ok = XmsgNextMsgArray(msg, &v, &n);
        if (ok)
            for (X_INT4 i = 0; i < n; i++)
                s += "{" + DumpMsg(v[i], depth + 1) + "}";
        break;
    }
    default:
        break;
    }
    if (!ok)
        return "!err " + std::to_string(XutErrNumGet());
    return s;
}

// Writes one header line, then one line per field, indented by depth. The walk moves the message's
// own read cursor, so a caller that goes on reading must set it again.
inline std::string DumpMsg(Xmsg msg, int depth) {
    if (msg == nullptr)
        return "(null)";
    // The getters' results are not checked; an item that a failing getter leaves alone shows the
    // default set here.
    X_INT4 num = 0, count = 0, user_prop = 0, dm = 0, lb = 0;
    X_INT2 priority = 0;
    X_STR dest = nullptr, sender = nullptr;
    X_REAL8 timeout = 0;
    XmsgGetTypeNum(msg, &num);
    XmsgGetNumFields(msg, &count);
    XmsgGetUserProp(msg, &user_prop);
    XmsgGetDeliveryMode(msg, &dm);
    XmsgGetLbMode(msg, &lb);
    XmsgGetPriority(msg, &priority);
    XmsgGetDest(msg, &dest);
    XmsgGetSender(msg, &sender);
    XmsgGetDeliveryTimeout(msg, &timeout);
    std::string s = "type=" + std::to_string(num) + " dest=" + (dest ? dest : "(none)") +
                    " sender=" + (sender ? sender : "(none)") +
                    " prio=" + std::to_string(priority) + " up=" + std::to_string(user_prop) +
                    " dm=" + std::to_string(dm) + " lb=" + std::to_string(lb) +
                    " dto=" + HexOf(&timeout, sizeof timeout) + " n=" + std::to_string(count) +
                    "\n";
    // Starts from the first field however far the message was read before, so two equal messages
    // give the same text.
    if (count > 0)
        XmsgSetCurrent(msg, 0);
    for (X_INT4 i = 0; i < count; i++) {
        X_INT4 type = 0, known = 1;
        XmsgGetCurrentFieldType(msg, &type);
        XmsgGetCurrentFieldKnown(msg, &known);
        // Two spaces for each level: a field of a message nested twice gets four.
        s += std::string(static_cast<std::size_t>(depth) * 2, ' ') + std::to_string(type) + " ";
        if (!known) {
            // Steps over the field without reading a value; otherwise the next pass would look at
            // the same one again.
            XmsgNextUnknown(msg);
            s += "UNKNOWN\n";
            continue;
        }
        std::string v = DumpValue(msg, type, depth);
        s += v + "\n";
        // Tests the start of the value only. A text field holding "!err" cannot match, since its
        // value begins with "[". After a failed read the cursor may not have moved on, so the
        // fields behind it are not tried.
        if (v.rfind("!err", 0) == 0)
            break;
    }
    return s;
}

} // namespace plex::test
