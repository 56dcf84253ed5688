// Printing messages, message types and header-extension properties in the fixed text form
// that tools and tests compare.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/lists.h>
#include <plexcore/msg/names.h>
#include <plexcore/msg/print.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/time.h>

#include <cstdlib>
#include <cstring>

#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "foundation/core/upcalls.h"
#include "messages/msg.h"
#include "messages/mt.h"
#include "messages/packet/packet.h"
#include "messages/packet/wire_reader.h"
#include "messages/print.h"

namespace {

namespace cat = plex::ut::msg;
using plex::msg::wire::Entry;
using plex::msg::wire::View;

// The indentation level of every printer in the process; changed under the process mutex.
int indent_level = 0;

// Takes 64 bits so flags of different integer widths can be passed; each nonzero value prints as
// true, not just 1.
const char *Flag(X_INT8 value) {
    return value != 0 ? "true" : "false";
}

// Copies the level under the process lock and lets go before calling print. For a nested message
// PrintField already holds that lock on the same thread, so the lock has to be re-entrant.
void Indent(XmsgPrintFunc print) {
    int level;
    {
        plex::ut::ProcessLock lock;
        level = indent_level;
    }
    // A width of level applied to an empty string gives exactly level spaces. At level 0 print is
    // not called, so a callback that counts calls sees one per line there and two when indented.
    if (level > 0)
        print("%*s", level, "");
}

// An indented line (or the indented start of one).
template <typename... Args> void Line(XmsgPrintFunc print, const char *format, Args... args) {
    Indent(print);
    print(format, args...);
}

// A real in the library's number format, in the caller's buffer.
struct RealText {
    char text[256];
    // The conversion gets no buffer length, so text must hold the longest form the library writes.
    // In RealText(x).text the temporary lives until the end of the full expression: the pointer is
    // good for that print call and must not be kept.
    explicit RealText(X_REAL8 value) { XutRealToStrCopy(value, text); }
};

// Gives null for a code the library cannot name. The lookup may set the error number, so it is
// saved and put back, and a print does not disturb the caller's error.
const char *Ft(X_INT4 code) {
    X_CONST_STR name = nullptr;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool ok = XmsgFtToStr(code, &name) != FALSE;
    XutErrNumRestore(state);
    return ok ? name : nullptr;
}

using plex::ut::Fail;

// Raises the level by two for one nested print and lowers it again however it ends.
class NestedLevel {
  public:
    // Changes the shared level without locking, so the process lock must be held for the object's
    // whole life. Levels add up: a message two deep is indented by four spaces.
    NestedLevel() { indent_level += 2; }
    ~NestedLevel() { indent_level -= 2; }
    // A copy would lower the level a second time for a single raise.
    NestedLevel(const NestedLevel &) = delete;
    NestedLevel &operator=(const NestedLevel &) = delete;
};

// ---- properties --------------------------------------------------------------------------

// The elements of an array entry, each handed to out, then the line's end.
template <typename T, typename Out>
void Elements(const View &v, X_INT8 count, Out out, XmsgPrintFunc print) {
    // Elements start after the 8-byte entry head, packed by size: the int16 element 3 is at 8 + 2
    // * 3 = 14. The result of Read is not tested because the walker has checked that the head and
    // count elements fit the entry.
    for (X_INT8 i = 0; i < count; i++) {
        T value{};
        v.Read(8 + static_cast<X_INT8>(sizeof(T)) * i, &value);
        out(value);
    }
    print("\n");
}

// Runs as the visitor of WalkEntries, after the entry's bounds were checked for its type, so the
// reads below make no checks of their own. Values of up to four bytes sit in the head at offset 4,
// and wider ones and arrays start at offset 8.
void PrintEntry(Xmsg msg, XmsgPrintFunc print, const Entry &e) {
    const View &v = e.bytes;
    Line(print, "  key %d\n", static_cast<int>(e.key));
    const char *name = Ft(e.type);
    // The key line is already out; the rest of this entry is skipped, and the walk goes on with
    // the next one.
    if (name == nullptr) {
        Line(print, "bad ext type %d\n", static_cast<int>(e.type));
        return;
    }
    // Leaves the line open: the case for the type adds the value and the line feed.
    Line(print, "  %s", name);
    // The word at offset 4 is a length or element count for binary and array entries. For small
    // scalars the same four bytes hold the value itself, and count is not used.
    X_INT8 count = e.word4;
    switch (e.type) {
    case X_MSG_FT_CHAR:
        print(" '%c'\n", static_cast<int>(static_cast<char>(v.data()[4])));
        break;
    // Just the length is shown here, while PrintField writes out the bytes of a binary field.
    case X_MSG_FT_BINARY:
        print(" (%ld bytes)\n", static_cast<long>(count));
        break;
    // The text starts inside the head, at offset 4, and the walker has made sure that its NUL lies
    // within the entry.
    case X_MSG_FT_STR:
        print(" \"%s\"\n", reinterpret_cast<const char *>(v.data() + 4));
        break;
    case X_MSG_FT_STR_ARRAY: {
        // As a reader of the property does: each slot gets its text's address.
        X_UCHAR *slots = msg->header_ext_buf.data + e.offset + 8;
        // The texts follow the slot table back to back. With count 2 the slots are at 8 and 16 and
        // the first text at 24; if that is "ab", the next starts at 24 + 2 + 1 = 27.
        X_INT8 at = 8 + 8 * count;
        for (X_INT8 i = 0; i < count; i++) {
            const char *text = reinterpret_cast<const char *>(v.data() + at);
            // Printing changes the message here: slots points into the same buffer that the view
            // covers. The slots end where the texts begin, so storing an address overwrites no
            // text. The copy goes through memcpy because a slot need not be aligned for a pointer.
            std::memcpy(slots + 8 * i, &text, sizeof text);
            print(" \"%s\"", text);
            at += static_cast<X_INT8>(std::strlen(text)) + 1;
        }
        print("\n");
        // Leaves the read position just past this entry: one at offset 16 with size 40 sets it to
        // 56. The other cases leave the position alone.
        msg->header_ext_buf.read_position = static_cast<X_INT4>(e.offset + e.size);
        break;
    }
    case X_MSG_FT_INT2: {
        int16_t value = 0;
        v.Read(4, &value);
        print(" %d\n", static_cast<int>(value));
        break;
    }
    case X_MSG_FT_INT4: {
        int32_t value = 0;
        v.Read(4, &value);
        print(" %ld\n", static_cast<long>(value));
        break;
    }
    // An 8-byte value does not fit in the word at offset 4, so it follows the head, at offset 8.
    case X_MSG_FT_INT8: {
        int64_t value = 0;
        v.Read(8, &value);
        print(" %lld\n", static_cast<long long>(value));
        break;
    }
    case X_MSG_FT_REAL4: {
        float value = 0;
        v.Read(4, &value);
        print(" %s\n", RealText(value).text);
        break;
    }
    case X_MSG_FT_REAL8: {
        double value = 0;
        v.Read(8, &value);
        print(" %s\n", RealText(value).text);
        break;
    }
    case X_MSG_FT_INT2_ARRAY:
        Elements<int16_t>(
            v, count, [&](int16_t x) { print(" %d", static_cast<int>(x)); }, print);
        break;
    case X_MSG_FT_INT4_ARRAY:
        Elements<int32_t>(
            v, count, [&](int32_t x) { print(" %ld", static_cast<long>(x)); }, print);
        break;
    case X_MSG_FT_INT8_ARRAY:
        Elements<int64_t>(
            v, count, [&](int64_t x) { print(" %lld", static_cast<long long>(x)); }, print);
        break;
    case X_MSG_FT_REAL4_ARRAY:
        Elements<float>(
            v, count, [&](float x) { print(" %s", RealText(x).text); }, print);
        break;
    case X_MSG_FT_REAL8_ARRAY:
        Elements<double>(
            v, count, [&](double x) { print(" %s", RealText(x).text); }, print);
        break;
    // Copied as raw bytes, without the byte-order handling that Read applies to numbers.
    case X_MSG_FT_GUID: {
        XutGuid guid;
        std::memcpy(&guid, v.data() + 8, sizeof guid);
        char text[X_GUID_STR_SIZE];
        print(" %s\n", XutGuidToGuidStr(&guid, text));
        break;
    }
    default:
        break;
    }
}

// ---- header ------------------------------------------------------------------------------

void PrintList(XmsgPrintFunc print, const char *count_line, const char *open_line, char **list,
               X_INT4 count) {
    // A missing list and a count of zero or less are treated alike: not even the count line
    // appears.
    if (list == nullptr || count <= 0)
        return;
    // Both line arguments are used as format strings. The count line needs one %ld to match the
    // long passed here, and the opening line must hold no conversion, as it gets no argument.
    Line(print, count_line, static_cast<long>(count));
    Line(print, open_line);
    // A null slot still prints a line, so the lines between the braces match the count above them.
    for (X_INT4 i = 0; i < count; i++)
        Line(print, "%s\n", list[i] != nullptr ? list[i] : "(NULL)");
    Line(print, "}\n");
}

// The flat list holds groups of servers separated by null entries, and num_dest_servers counts the
// separators too. For a, b, null, c the count is 4 and two braced groups come out, the first with
// a and b, the second with c.
void PrintDestServers(Xmsg msg, XmsgPrintFunc print) {
    if (msg->dest_server_list == nullptr || msg->num_dest_servers <= 0)
        return;
    Line(print, "num_dest_servers = %ld\n", static_cast<long>(msg->num_dest_servers));
    Line(print, "dest_server_list = {\n");
    // True while a group's brace awaits its closing one. The opening brace is written at a group's
    // first name, so leading or repeated nulls produce no empty groups.
    bool open = false;
    for (X_INT4 i = 0; i < msg->num_dest_servers; i++) {
        const char *entry = msg->dest_server_list[i];
        if (entry == nullptr) {
            if (open)
                Line(print, "  }\n");
            open = false;
            continue;
        }
        if (!open)
            Line(print, "  {\n");
        open = true;
        Line(print, "    %s\n", entry);
    }
    // The last group need not be followed by a null, so it is closed here.
    if (open)
        Line(print, "  }\n");
    Line(print, "}\n");
}

// Expects a valid message and a non-null print, both checked by PrintMsgHeader. The order of the
// lines is part of the text that is compared; optional values get a line only when they are set.
void PrintHeader(Xmsg msg, XmsgPrintFunc print) {
    XmsgMt mt = nullptr;
    {
        X_INT4 state[X_ERR_STATE_WORDS];
        // An unregistered type number is no failure here: the number is printed in place of the
        // name, and the caller's error number stays as it was.
        XutErrNumSave(state);
        mt = XmsgMtLookupByNum(msg->type_num);
        XutErrNumRestore(state);
    }
    if (mt != nullptr)
        Line(print, "type = %s\n", mt->name);
    else
        Line(print, "type = %ld\n", static_cast<long>(msg->type_num));
    Line(print, "sender = <%s>\n", msg->sender != nullptr ? msg->sender : "(NULL)");
    if (msg->sender_server != nullptr)
        Line(print, "sending server = <%s>\n", msg->sender_server);
    Line(print, "dest = <%s>\n", msg->dest != nullptr ? msg->dest : "(NULL)");
    PrintDestServers(msg, print);
    PrintList(print, "num_scopes = %ld\n", "scope_list = {\n", msg->scope_list, msg->num_scopes);
    PrintList(print, "num_dest_clients = %ld\n", "dest_client_list = {\n", msg->dest_client_list,
              msg->num_dest_clients);
    if (msg->app != nullptr)
        Line(print, "app = <%s>\n", msg->app);
    // The variable merely has to exist, even with an empty value, to drop this line. It is looked
    // up again for each header.
    if (std::getenv("PRINT_MSG_MAX") == nullptr)
        Line(print, "max = %ld\n",
             static_cast<long>(msg->variable_data_buf.allocated_size) +
                 static_cast<long>(msg->field_data_buf.allocated_size));
    // Adds the bytes in use in the variable and field data buffers; the header extensions are not
    // counted.
    Line(print, "size = %ld\n",
         static_cast<long>(msg->variable_data_buf.size) +
             static_cast<long>(msg->field_data_buf.size));
    Line(print, "current = %ld\n", static_cast<long>(msg->field_data_buf.read_position));
    Line(print, "read_only = %s\n", Flag(msg->read_only));
    Line(print, "priority = %d\n", static_cast<int>(msg->priority));
    Line(print, "compression = %s\n", Flag(msg->compression));
    if (msg->fragmented)
        Line(print, "fragmented = %s\n", Flag(msg->fragmented));
    if (msg->header_encode)
        Line(print, "header_encode = %s\n", Flag(msg->header_encode));
    if (msg->local_delivery)
        Line(print, "local_delivery = %s\n", Flag(msg->local_delivery));
    if (msg->group_sender_id != 0)
        Line(print, "group_sender_id = %d\n", static_cast<int>(msg->group_sender_id));
    if (msg->group_dest_id_list != nullptr && msg->num_group_dest_ids > 0) {
        Line(print, "num_group_dest_ids = %ld\n", static_cast<long>(msg->num_group_dest_ids));
        Line(print, "group_dest_id_list = {\n");
        for (X_INT4 i = 0; i < msg->num_group_dest_ids; i++)
            Line(print, "%d\n", static_cast<int>(msg->group_dest_id_list[i]));
        Line(print, "}\n");
    }
    plex::msg::PrintModes(print, msg->delivery_mode, msg->lb_mode, false);
    Line(print, "ref_count = %d\n", static_cast<int>(msg->ref_count));
    Line(print, "seq_num = %ld\n", static_cast<long>(msg->seq_num));
    if (msg->srv_seq_num != 0)
        Line(print, "server_seq_num = %ld\n", static_cast<long>(msg->srv_seq_num));
    Line(print, "resend_mode = %s\n", Flag(msg->resend_mode));
    Line(print, "user_prop = %ld\n", static_cast<long>(msg->user_prop));
    // The timeout appears only for delivery modes 1 and 2, and not when it holds the unknown
    // marker.
    if (msg->delivery_timeout != X_MSG_DELIVERY_TIMEOUT_UNKNOWN &&
        (msg->delivery_mode == 1 || msg->delivery_mode == 2))
        Line(print, "delivery_timeout = %s\n", RealText(msg->delivery_timeout).text);
    // Compared with the default of the running process, so the same message can print with this
    // line in one process and without it in another.
    if (msg->char_format != XutGetCharFormatSystemDefault())
        Line(print, "char_format = %d\n", static_cast<int>(msg->char_format));
    if (msg->message_id != nullptr)
        Line(print, "message_id = %s\n", msg->message_id);
    if (msg->correlation_id != nullptr)
        Line(print, "correlation_id = %s\n", msg->correlation_id);
    if (msg->reply_to != nullptr)
        Line(print, "reply_to = %s\n", msg->reply_to);
    if (msg->expiration > 0.0)
        Line(print, "expiration = %s\n", RealText(msg->expiration).text);
    if (msg->sender_timestamp > 0.0)
        Line(print, "sender_timestamp = %s\n", XutTimeNumToStr(msg->sender_timestamp));
    if (msg->arrival_timestamp > 0.0)
        Line(print, "arrival_timestamp = %s\n", XutTimeNumToStr(msg->arrival_timestamp));
}

// Declared ahead because PrintField and PrintMsg call each other for nested messages.
bool PrintMsg(Xmsg msg, XmsgPrintFunc print, int depth);

// One field as the traversal passes it; false (with the error) when the printing stops.
bool PrintField(const XmsgTraverseRec &f, XmsgPrintFunc print, int depth) {
    X_INT4 type = *f.type;
    // Starts the field's line without ending it; the type name and value are added by plain print
    // calls, so the indentation is not repeated in mid-line.
    if (f.name != nullptr)
        Line(print, " (%s) ", f.name);
    else
        Line(print, "  ");
    const char *type_name = Ft(type);
    if (type_name == nullptr) {
        print("bad field type %d\n", static_cast<int>(type));
        if (f.unknown)
            return true;
    } else {
        // The rest of the line follows the type name: no indentation of its own.
        print("%s", type_name);
        if (f.field != nullptr && (f.field->flags & X_MSG_FIELD_BY_REF) != 0)
            print(" (user-pointer)");
        // The name is known but the value is not to be interpreted: it is left untouched and the
        // traversal continues.
        if (f.unknown) {
            print(" UNKNOWN\n");
            return true;
        }
    }
    // A missing count acts as zero, so an array prints no elements. Scalar cases ignore n.
    X_INT4 n = f.count != nullptr ? *f.count : 0;
    const void *value = f.value;
    // A code without a name is switched on as 0, so its value is not read as some type just
    // because the raw number matches a case.
    switch (type_name != nullptr ? type : 0) {
    case X_MSG_FT_CHAR:
        print(" %c\n", static_cast<int>(*static_cast<const char *>(value)));
        return true;
    case X_MSG_FT_BYTE:
        print(" %02X\n", static_cast<unsigned int>(*static_cast<const X_UCHAR *>(value)));
        return true;
    case X_MSG_FT_BINARY: {
        auto *bytes = static_cast<const X_UCHAR *>(value);
        for (X_INT4 i = 0; i < n; i++)
            print(" %02X", static_cast<unsigned int>(bytes[i]));
        print("\n");
        return true;
    }
    case X_MSG_FT_STR:
        print(" \"%s\"\n", static_cast<const char *>(value));
        return true;
    case X_MSG_FT_XML: {
        X_STR text = nullptr;
        XutXmlGetStr(static_cast<XutXml>(const_cast<void *>(value)), &text);
        print(" %s\n", text != nullptr ? text : "");
        return true;
    }
    // Each text starts its own line, after the type name's line. The four spaces are fixed and do
    // not follow the nesting level.
    case X_MSG_FT_STR_ARRAY: {
        for (X_INT4 i = 0; i < n; i++)
            print("\n    \"%s\"", plex::msg::ElementAt<const char *>(value, i));
        print("\n");
        return true;
    }
    case X_MSG_FT_INT2:
        print(" %d\n", static_cast<int>(plex::msg::ElementAt<X_INT2>(value, 0)));
        return true;
    case X_MSG_FT_INT4:
        print(" %ld\n", static_cast<long>(plex::msg::ElementAt<X_INT4>(value, 0)));
        return true;
    case X_MSG_FT_INT8:
        print(" %lld\n", static_cast<long long>(plex::msg::ElementAt<X_INT8>(value, 0)));
        return true;
    // Booleans are stored as 4-byte integers, and are printed in capitals, unlike the flags of the
    // header.
    case X_MSG_FT_BOOLEAN:
        print(" %s\n", plex::msg::ElementAt<X_INT4>(value, 0) != 0 ? "TRUE" : "FALSE");
        return true;
    case X_MSG_FT_INT2_ARRAY:
        for (X_INT4 i = 0; i < n; i++)
            print(" %d", static_cast<int>(plex::msg::ElementAt<X_INT2>(value, i)));
        print("\n");
        return true;
    case X_MSG_FT_INT4_ARRAY:
        for (X_INT4 i = 0; i < n; i++)
            print(" %ld", static_cast<long>(plex::msg::ElementAt<X_INT4>(value, i)));
        print("\n");
        return true;
    case X_MSG_FT_INT8_ARRAY:
        for (X_INT4 i = 0; i < n; i++)
            print(" %lld", static_cast<long long>(plex::msg::ElementAt<X_INT8>(value, i)));
        print("\n");
        return true;
    case X_MSG_FT_BOOLEAN_ARRAY:
        for (X_INT4 i = 0; i < n; i++)
            print(" %s", plex::msg::ElementAt<X_INT4>(value, i) != 0 ? "TRUE" : "FALSE");
        print("\n");
        return true;
    case X_MSG_FT_REAL4:
        print(" %s\n", RealText(plex::msg::ElementAt<X_REAL4>(value, 0)).text);
        return true;
    case X_MSG_FT_REAL8:
    case X_MSG_FT_TIMESTAMP:
        print(" %s\n", RealText(plex::msg::ElementAt<X_REAL8>(value, 0)).text);
        return true;
    case X_MSG_FT_REAL4_ARRAY:
        for (X_INT4 i = 0; i < n; i++)
            print(" %s", RealText(plex::msg::ElementAt<X_REAL4>(value, i)).text);
        print("\n");
        return true;
    case X_MSG_FT_REAL8_ARRAY:
    case X_MSG_FT_TIMESTAMP_ARRAY:
        for (X_INT4 i = 0; i < n; i++)
            print(" %s", RealText(plex::msg::ElementAt<X_REAL8>(value, i)).text);
        print("\n");
        return true;
    // These values are not converted to a number: the sixteen bytes are shown in decimal, in
    // stored order. A single value stays on the type's line, while each array element starts a new
    // one; element 2 begins at byte 32.
    case X_MSG_FT_REAL16:
    case X_MSG_FT_REAL16_ARRAY: {
        bool single = type == X_MSG_FT_REAL16;
        X_INT4 elements = single ? 1 : n;
        auto *bytes = static_cast<const X_UCHAR *>(value);
        for (X_INT4 i = 0; i < elements; i++) {
            const X_UCHAR *b = bytes + 16 * i;
            print(single ? " %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d"
                         : "\n %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d",
                  unsigned{b[0]}, unsigned{b[1]}, unsigned{b[2]}, unsigned{b[3]}, unsigned{b[4]},
                  unsigned{b[5]}, unsigned{b[6]}, unsigned{b[7]}, unsigned{b[8]}, unsigned{b[9]},
                  unsigned{b[10]}, unsigned{b[11]}, unsigned{b[12]}, unsigned{b[13]},
                  unsigned{b[14]}, unsigned{b[15]});
        }
        print("\n");
        return true;
    }
    case X_MSG_FT_GUID: {
        char text[X_GUID_STR_SIZE];
        XutGuid guid = plex::msg::ElementAt<XutGuid>(value, 0);
        print(" %s\n", XutGuidToGuidStr(&guid, text));
        return true;
    }
    case X_MSG_FT_GUID_ARRAY: {
        char text[X_GUID_STR_SIZE];
        for (X_INT4 i = 0; i < n; i++) {
            XutGuid guid = plex::msg::ElementAt<XutGuid>(value, i);
            print(" %s", XutGuidToGuidStr(&guid, text));
        }
        print("\n");
        return true;
    }
    // Written as the hex of each byte up to the NUL, so the output does not depend on a character
    // set: the two bytes of "é" give C3 A9. A null pointer gives just the line's end.
    case X_MSG_FT_UTF8: {
        auto *text = static_cast<const X_UCHAR *>(value);
        for (; text != nullptr && *text != 0; text++)
            print(" %02X", unsigned{*text});
        print("\n");
        return true;
    }
    case X_MSG_FT_UTF8_ARRAY: {
        print(" {\n");
        // One line per element; a null or empty text leaves an empty line, which keeps the element
        // count visible.
        for (X_INT4 i = 0; i < n; i++) {
            auto *text = reinterpret_cast<const X_UCHAR *>(plex::msg::ElementAt<char *>(value, i));
            for (; text != nullptr && *text; text++)
                print(" %02X", unsigned{*text});
            print("\n");
        }
        print("}\n");
        return true;
    }
    case X_MSG_FT_MSG: {
        print("\n");
        // Bounds the recursion before going down. If the limit were 4, a message at depth 2 could
        // print its child at depth 3, but a child of that one would be refused.
        if (depth + 1 >= plex::msg::packet::kMaxNesting)
            return Fail(X_ERR_VALUE_TOO_LARGE);
        // The lock must be declared before the level object: destruction runs in reverse, so the
        // level drops while the lock is still held. The lock covers the whole nested print,
        // including its calls to print.
        plex::ut::ProcessLock lock;
        NestedLevel nested;
        return PrintMsg(static_cast<Xmsg>(const_cast<void *>(value)), print, depth + 1);
    }
    case X_MSG_FT_MSG_ARRAY: {
        print("\n");
        if (depth + 1 >= plex::msg::packet::kMaxNesting)
            return Fail(X_ERR_VALUE_TOO_LARGE);
        for (X_INT4 i = 0; i < n; i++) {
            print("\n");
            // Taken for each element, not for the whole array, so other threads get a turn between
            // elements. When an element fails, the return still lowers the level and then releases
            // the lock.
            plex::ut::ProcessLock lock;
            NestedLevel nested;
            if (!PrintMsg(plex::msg::ElementAt<Xmsg>(value, i), print, depth + 1))
                return false;
        }
        return true;
    }
    default:
        // Reports the field's own code, even where the switch was given 0 for want of a name. The
        // catalog text depends on the output level, but the failure does not.
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, cat::kMsgPrintBadFieldType, static_cast<long>(type));
        return Fail(X_ERR_VALUE_TOO_LARGE);
    }
}

// Carries the arguments of PrintMsg through the untyped pointer of XmsgTraverse. It lives on the
// stack of PrintMsg, which is long enough since the callback runs only during that call. The depth
// is that of the message whose fields are being visited.
struct PrintContext {
    XmsgPrintFunc print;
    int depth;
};

X_INT4 PrintFieldCb(Xmsg, XmsgTraverseRec *rec, X_PTR arg) {
    auto *context = static_cast<PrintContext *>(arg);
    if (rec == nullptr || rec->type == nullptr || context == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    // The sense is turned round for the traversal: success is 0, and a failed field gives 1, the
    // nonzero result that PrintMsg tests for.
    return PrintField(*rec, context->print, context->depth) ? 0 : 1;
}

// The whole message at a nesting depth; false with the error when a field stopped it.
bool PrintMsg(Xmsg msg, XmsgPrintFunc print, int depth) {
    if (!plex::msg::PrintMsgHeader(msg, print))
        return false;
    // Saved after the header is out, so that a completed walk can hide the error number the
    // traversal itself leaves behind.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    PrintContext context{print, depth};
    if (XmsgTraverse(msg, PrintFieldCb, &context) != 0) {
        // Replaces whatever error the field left, so a failure at any nesting depth reaches the
        // caller as this one code.
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return false;
    }
    // Reaching the last field also leaves an error number, and this is the only one that means the
    // walk was complete. With another one the print fails, and that number is left for the caller.
    if (XutErrNumGet() != X_ERR_END_OF_TRAVERSAL)
        return false;
    XutErrNumRestore(state);
    return true;
}

} // namespace

namespace plex::msg {

// Shared by message headers, with type false, and message types, with type true. The flag affects
// only the delivery mode; the load balancing line is written through Line in both uses.
void PrintModes(XmsgPrintFunc print, X_INT4 delivery_mode, X_INT4 lb_mode, bool type) {
    X_CONST_STR name = nullptr;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (XmsgDeliveryModeToStr(delivery_mode, &name)) {
        if (type)
            print("delivery_mode = %s\n", name);
        else
            Line(print, "delivery_mode = %s\n", name);
    } else if (type) {
        Line(print, "delivery_mode = <bad delivery mode %d>\n", static_cast<int>(delivery_mode));
    } else {
        // The code's text ends with a line feed of its own, so the line ends with two.
        char bad[64];
        // The buffer is ample: 19 characters of lead text, up to 11 for the number, 2 for the
        // ending and the NUL make 33.
        std::snprintf(bad, sizeof bad, "<bad delivery mode %d>\n", static_cast<int>(delivery_mode));
        Line(print, "delivery_mode = %s\n", bad);
    }
    // An invalid mode is always reported, whereas the valid mode 0 is left out.
    if (!XmsgLbModeToStr(lb_mode, &name))
        Line(print, "lb_mode = <bad load balancing mode %d>\n", static_cast<int>(lb_mode));
    else if (lb_mode != 0)
        Line(print, "lb_mode = %s\n", name);
    // Either lookup may have set an error for a bad mode; that is shown in the text, not passed on
    // to the caller.
    XutErrNumRestore(state);
}

// Writes all that precedes the fields: header lines, extension entries, then the data line under
// which PrintMsg lists the fields. It checks both arguments first, so the result of the extension
// printer needs no test.
bool PrintMsgHeader(Xmsg msg, XmsgPrintFunc print) {
    if (!Valid(msg))
        return false;
    if (print == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    PrintHeader(msg, print);
    XmsgTestPrintExtProps(msg, print);
    Line(print, "data (num_fields = %ld):\n", static_cast<long>(msg->num_fields));
    return true;
}

} // namespace plex::msg

X_BOOL XmsgTestPrintExtProps(Xmsg msg, XmsgPrintFunc print) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (print == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    XutBufRec &buf = msg->header_ext_buf;
    // No extensions is a success with no output, not even the heading.
    if (buf.size <= 0)
        return TRUE;
    Line(print, "header extensions (%ld bytes):\n", static_cast<long>(buf.size));
    // The view is given the host's own byte order, so Read swaps nothing: the extension buffer is
    // read as held in memory.
    View view(buf.data, buf.size, View::HostBig());
    X_INT4 state[X_ERR_STATE_WORDS];
    // A broken entry makes the walker set an error, which is undone below, and the function still
    // returns TRUE. Entries before the fault stay printed; a size that is not a multiple of 8,
    // such as 20, gives the heading alone.
    XutErrNumSave(state);
    // The walk stops before the first entry that breaks the layout.
    plex::msg::wire::WalkEntries(view, buf.size, false, [&](const Entry &e) {
        PrintEntry(msg, print, e);
        // Keeps the walk going, so only the end of the buffer or a fault ends it.
        return true;
    });
    XutErrNumRestore(state);
    return TRUE;
}

X_BOOL XmsgTestPrintMt(XmsgMt mt, XmsgPrintFunc print) {
    if (mt == nullptr || print == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Lines of a message type are mostly printed directly, without the nesting indentation that
    // message lines get.
    print("name = %s\n", mt->name);
    print("num = %ld\n", static_cast<long>(mt->num));
    print("grammar string = %s\n", mt->grammar_str != nullptr ? mt->grammar_str : "");
    if (mt->priority_known)
        print("priority = %ld\n", static_cast<long>(mt->priority));
    else
        print("priority = unknown\n");
    print("compression = %s\n", Flag(mt->compression));
    plex::msg::PrintModes(print, mt->delivery_mode, mt->lb_mode, true);
    // A negative timeout is taken as not set and gets no line; zero is printed.
    if (mt->delivery_timeout >= 0.0)
        print("delivery_timeout = %s\n", RealText(mt->delivery_timeout).text);
    print("user_prop = %ld\n", static_cast<long>(mt->user_prop));
    if (mt->header_encode)
        print("header_encode = %s\n", Flag(mt->header_encode));
    if (mt->local_delivery)
        print("local_delivery = %s\n", Flag(mt->local_delivery));
    if (mt->grammar == nullptr) {
        print("grammar: None\n");
        return TRUE;
    }
    print("grammar:\n");
    // Follows the linked list in grammar order. A code that has no name is printed as a number and
    // the listing goes on, where a message field with such a code could end the print.
    for (const plex::msg::GrammarElem *e = mt->grammar; e != nullptr; e = e->next) {
        const char *name = Ft(e->type);
        if (name != nullptr)
            print("  type %s\n", name);
        else
            print("  bad type %d\n", static_cast<int>(e->type));
        if (e->type != X_MSG_FT_GROUP)
            continue;
        // Goes down one level only: a group found inside this one would show its type name but not
        // its elements.
        for (const plex::msg::GrammarElem *g = e->group; g != nullptr; g = g->next) {
            const char *inner = Ft(g->type);
            if (inner != nullptr)
                print("    type %s\n", inner);
            else
                print("    bad type %d\n", static_cast<int>(g->type));
        }
    }
    return TRUE;
}

// The outermost message is depth 0, from which the nesting limit is counted.
X_BOOL XmsgTestPrint(Xmsg msg, XmsgPrintFunc print) {
    return PrintMsg(msg, print, 0) ? TRUE : FALSE;
}

// Writes the message twice, to the normal output and to the debug output. The results of the two
// prints are ignored, so TRUE says only that the message was valid.
X_BOOL XmsgTestPrintError(Xmsg msg) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    // The output level governs just this time-stamped heading; the two prints below are made
    // regardless.
    if (plex::ut::CatalogWants(2))
        XutOutCat(2, cat::kMsgPrintError, XutTimeNumToStr(XutGetCurrentTime()));
    XmsgTestPrint(msg, XutOut);
    XmsgTestPrint(msg, XutDebug);
    return TRUE;
}
