// Printing messages, message types and header-extension properties in the fixed text form
// that tools and tests compare.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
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
#include "foundation/core/upcalls.h"
#include "messages/msg.h"
#include "messages/mt.h"
#include "messages/packet/wire_reader.h"
#include "messages/print.h"

namespace {

namespace cat = plex::ut::msg;
using plex::msg::wire::Entry;
using plex::msg::wire::View;

// The indentation level of every printer in the process; changed under the process mutex.
int indent_level = 0;

const char *Flag(X_INT8 value) {
    return value != 0 ? "true" : "false";
}

void Indent(XmsgPrintFunc print) {
    int level = indent_level;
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
    explicit RealText(X_REAL8 value) { XutRealToStrCopy(value, text); }
};

const char *Ft(X_INT4 code) {
    X_CONST_STR name = nullptr;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool ok = XmsgFtToStr(code, &name) != FALSE;
    XutErrNumRestore(state);
    return ok ? name : nullptr;
}

bool Fail(X_INT4 error) {
    XutErrNumSet(error);
    return false;
}

// ---- properties --------------------------------------------------------------------------

void PrintEntry(Xmsg msg, XmsgPrintFunc print, const Entry &e) {
    const View &v = e.bytes;
    Line(print, "  key %d\n", static_cast<int>(e.key));
    const char *name = Ft(e.type);
    if (name == nullptr) {
        Line(print, "bad ext type %d\n", static_cast<int>(e.type));
        return;
    }
    Line(print, "  %s", name);
    X_INT8 count = e.word4;
    switch (e.type) {
    case X_MSG_FT_CHAR:
        print(" '%c'\n", static_cast<int>(static_cast<char>(v.data()[4])));
        break;
    case X_MSG_FT_BINARY:
        print(" (%ld bytes)\n", static_cast<long>(count));
        break;
    case X_MSG_FT_STR:
        print(" \"%s\"\n", reinterpret_cast<const char *>(v.data() + 4));
        break;
    case X_MSG_FT_STR_ARRAY: {
        // As a reader of the property does: each slot gets its text's address.
        X_UCHAR *slots = msg->header_ext_buf.data + e.offset + 8;
        X_INT8 at = 8 + 8 * count;
        for (X_INT8 i = 0; i < count; i++) {
            const char *text = reinterpret_cast<const char *>(v.data() + at);
            std::memcpy(slots + 8 * i, &text, sizeof text);
            print(" \"%s\"", text);
            at += static_cast<X_INT8>(std::strlen(text)) + 1;
        }
        print("\n");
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
        for (X_INT8 i = 0; i < count; i++) {
            int16_t value = 0;
            v.Read(8 + 2 * i, &value);
            print(" %d", static_cast<int>(value));
        }
        print("\n");
        break;
    case X_MSG_FT_INT4_ARRAY:
        for (X_INT8 i = 0; i < count; i++) {
            int32_t value = 0;
            v.Read(8 + 4 * i, &value);
            print(" %ld", static_cast<long>(value));
        }
        print("\n");
        break;
    case X_MSG_FT_INT8_ARRAY:
        for (X_INT8 i = 0; i < count; i++) {
            int64_t value = 0;
            v.Read(8 + 8 * i, &value);
            print(" %lld", static_cast<long long>(value));
        }
        print("\n");
        break;
    case X_MSG_FT_REAL4_ARRAY:
        for (X_INT8 i = 0; i < count; i++) {
            float value = 0;
            v.Read(8 + 4 * i, &value);
            print(" %s", RealText(value).text);
        }
        print("\n");
        break;
    case X_MSG_FT_REAL8_ARRAY:
        for (X_INT8 i = 0; i < count; i++) {
            double value = 0;
            v.Read(8 + 8 * i, &value);
            print(" %s", RealText(value).text);
        }
        print("\n");
        break;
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
    if (list == nullptr || count <= 0)
        return;
    Line(print, count_line, static_cast<long>(count));
    Line(print, open_line);
    for (X_INT4 i = 0; i < count; i++)
        Line(print, "%s\n", list[i] != nullptr ? list[i] : "(NULL)");
    Line(print, "}\n");
}

void PrintDestServers(Xmsg msg, XmsgPrintFunc print) {
    if (msg->dest_server_list == nullptr || msg->num_dest_servers <= 0)
        return;
    Line(print, "num_dest_servers = %ld\n", static_cast<long>(msg->num_dest_servers));
    Line(print, "dest_server_list = {\n");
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
    if (open)
        Line(print, "  }\n");
    Line(print, "}\n");
}

void PrintHeader(Xmsg msg, XmsgPrintFunc print) {
    XmsgMt mt = nullptr;
    {
        X_INT4 state[X_ERR_STATE_WORDS];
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
    if (std::getenv("PRINT_MSG_MAX") == nullptr)
        Line(print, "max = %ld\n",
             static_cast<long>(msg->variable_data_buf.allocated_size) +
                 static_cast<long>(msg->field_data_buf.allocated_size));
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
    if (msg->delivery_timeout != X_MSG_DELIVERY_TIMEOUT_UNKNOWN &&
        (msg->delivery_mode == 1 || msg->delivery_mode == 2))
        Line(print, "delivery_timeout = %s\n", RealText(msg->delivery_timeout).text);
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

} // namespace

namespace plex::msg {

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
        std::snprintf(bad, sizeof bad, "<bad delivery mode %d>\n", static_cast<int>(delivery_mode));
        Line(print, "delivery_mode = %s\n", bad);
    }
    if (!XmsgLbModeToStr(lb_mode, &name))
        Line(print, "lb_mode = <bad load balancing mode %d>\n", static_cast<int>(lb_mode));
    else if (lb_mode != 0)
        Line(print, "lb_mode = %s\n", name);
    XutErrNumRestore(state);
}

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
    if (buf.size <= 0)
        return TRUE;
    Line(print, "header extensions (%ld bytes):\n", static_cast<long>(buf.size));
    View view(buf.data, buf.size, View::HostBig());
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // The walk stops before the first entry that breaks the layout.
    plex::msg::wire::WalkEntries(view, buf.size, false, [&](const Entry &e) {
        PrintEntry(msg, print, e);
        return true;
    });
    XutErrNumRestore(state);
    return TRUE;
}

X_BOOL XmsgTestPrintMt(XmsgMt mt, XmsgPrintFunc print) {
    if (mt == nullptr || print == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    print("name = %s\n", mt->name);
    print("num = %ld\n", static_cast<long>(mt->num));
    print("grammar string = %s\n", mt->grammar_str != nullptr ? mt->grammar_str : "");
    if (mt->priority_known)
        print("priority = %ld\n", static_cast<long>(mt->priority));
    else
        print("priority = unknown\n");
    print("compression = %s\n", Flag(mt->compression));
    plex::msg::PrintModes(print, mt->delivery_mode, mt->lb_mode, true);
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
    for (const plex::msg::GrammarElem *e = mt->grammar; e != nullptr; e = e->next) {
        const char *name = Ft(e->type);
        if (name != nullptr)
            print("  type %s\n", name);
        else
            print("  bad type %d\n", static_cast<int>(e->type));
        if (e->type != X_MSG_FT_GROUP)
            continue;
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
