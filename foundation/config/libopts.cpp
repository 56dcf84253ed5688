// The library's own options: their order, types, flags, defaults and checks, the
// environment overrides and the site option files read between them.
#include "foundation/config/libopts.h"

#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/socket.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "foundation/config/option.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "foundation/core/upcalls.h"
#include "foundation/io/filename.h"

namespace msg = plex::ut::msg;

namespace {

// These are bits: MakeRow tests each one on its own, so a row may carry both or neither. kReq
// leads to XutOptionSetRequired and kProt to XutOptionSetProtected.
enum Flags { kReq = 1, kProt = 2 };

// Names the check a row wants. VerifyOf turns the name into a function, so a new value here also
// needs a case there, or its rows get no check at all.
enum class Check {
    kNone,
    kNonNeg,
    kInt2,
    kLog,
    kIdent,
    kSubjectPrefix,
    kMonitorScope,
    kUniqueSubject,
    kTimeFormat,
    kRealFormat,
    kPacketSize,
};

// One library option. The default is written as text in the form of the type (NULL:
// unknown); lists separate their items with ",".
struct Row {
    const char *name;
    // Besides the kind of option to create, this decides how SetFromText reads def, so the two
    // must agree. That holds for the trace rows too, although CreateOption does not pass it on for
    // them.
    X_INT4 type;
    int flags;
    // NULL also sends the row through SetComputedDefault, which gives three options a value worked
    // out at run time.
    const char *def;
    Check check;
    // NULL adds no legal values. The text goes through Split, which trims nothing, so a space
    // after a comma would become part of the word.
    const char *legal; // ","-separated legal values
    // Handed to the verify function as its argument, whichever check the row names; rows that are
    // not log files pass NULL.
    const char *log;   // description of a log file
};

// Short names for the types keep the table rows below narrow.
constexpr X_INT4 B = X_OPTION_BOOLEAN, E = X_OPTION_ENUM, N = X_OPTION_NUMERIC, S = X_OPTION_STRING,
                 EL = X_OPTION_ENUM_LIST, SL = X_OPTION_STRING_LIST;

// Options 2 to 96: before the site option files.
const Row kFirst[] = {
    {"backup_name", S, 0, "~", Check::kNone, nullptr, nullptr},
    {"command_feedback", E, kReq, "interactive", Check::kNone, "always,never,interactive", nullptr},
    {"dbms_driver", E, 0, "zbsdb", Check::kNone, nullptr, nullptr},
    {"dbms_driver_arg", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"dbms_table_locking", B, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"variable_table", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"variable_filter", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"default_primary_key", E, kReq, "slot", Check::kNone, "variable,slot", nullptr},
    {"default_class_name", S, kReq, "class", Check::kIdent, nullptr, nullptr},
    {"default_attr_name", S, kReq, "attr", Check::kIdent, nullptr, nullptr},
    {"trace_level", E, kReq, nullptr, Check::kNone, nullptr, nullptr},
    {"trace_file", S, 0, "stdout", Check::kNone, nullptr, nullptr},
    {"trace_flags", EL, 0, "prefix", Check::kNone, nullptr, nullptr},
    {"trace_file_size", N, kReq, "1000000000", Check::kNonNeg, nullptr, nullptr},
    {"subjects", SL, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"default_msg_priority", N, kReq, "0", Check::kInt2, nullptr, nullptr},
    {"default_protocols", EL, 0, "tcp", Check::kNone, nullptr, nullptr},
    {"default_subject_prefix", S, 0, nullptr, Check::kSubjectPrefix, nullptr, nullptr},
    // The Windows editor has no place here; "cat" is what the file layer falls back to.
    {"editor", S, kReq, "cat", Check::kNone, nullptr, nullptr},
    {"enable_control_msgs", EL, 0, "echo,quit", Check::kNone, nullptr, nullptr},
    {"frame_interval", N, kReq, "0", Check::kNonNeg, nullptr, nullptr},
    {"ipc_gmd_directory", S, kReq, nullptr, Check::kNone, nullptr, nullptr},
    {"proxy_host", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"proxy_port", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"proxy_username", S, kProt, nullptr, Check::kNone, nullptr, nullptr},
    {"proxy_password", S, kProt, nullptr, Check::kNone, nullptr, nullptr},
    {"_proxy_connect_timeout", N, kReq, "5", Check::kNonNeg, nullptr, nullptr},
    {"ipc_gmd_type", E, kReq, "default", Check::kNone, "default,memory", nullptr},
    {"ipc_gmd_auto_ack", B, kReq, "TRUE", Check::kNone, nullptr, nullptr},
    {"ipc_gmd_auto_ack_policy", E, kReq, "first_destroy", Check::kNone,
     "first_destroy,last_destroy", nullptr},
    {"_conn_write_buf_initial", N, kReq, "8192", Check::kNone, nullptr, nullptr},
    {"_conn_write_buf_max", N, kReq, "100000", Check::kNone, nullptr, nullptr},
    {"_conn_write_freelist_max", N, kReq, "10", Check::kNone, nullptr, nullptr},
    {"_conn_write_scaling", N, kReq, "0.5", Check::kNone, nullptr, nullptr},
    {"log_in_msgs", S, 0, nullptr, Check::kLog, nullptr, "incoming"},
    {"log_in_data", S, 0, nullptr, Check::kLog, nullptr, "incoming data-related"},
    {"log_in_internal", S, 0, nullptr, Check::kLog, nullptr, "incoming internal"},
    {"log_in_status", S, 0, nullptr, Check::kLog, nullptr, "incoming status"},
    {"log_out_msgs", S, 0, nullptr, Check::kLog, nullptr, "outgoing"},
    {"log_out_data", S, 0, nullptr, Check::kLog, nullptr, "outgoing data-related"},
    {"log_out_internal", S, 0, nullptr, Check::kLog, nullptr, "outgoing internal"},
    {"log_out_status", S, 0, nullptr, Check::kLog, nullptr, "outgoing status"},
    {"monitor_scope", S, kReq, "/*", Check::kMonitorScope, nullptr, nullptr},
    {"monitor_ident", S, kReq, nullptr, Check::kNone, nullptr, nullptr},
    {"monitor_level", E, kReq, "standard", Check::kNone, "none,standard,all", nullptr},
    {"playback_check_count", N, 0, "3", Check::kNone, nullptr, nullptr},
    {"project", E, kReq, "zembrin", Check::kNone, nullptr, nullptr},
    {"prompt", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"real_number_format", S, kReq, "%g", Check::kRealFormat, nullptr, nullptr},
    {"server_auto_connect", B, kReq, "TRUE", Check::kNone, nullptr, nullptr},
    {"server_auto_flush_size", N, kReq, "8192", Check::kNonNeg, nullptr, nullptr},
    {"server_delivery_timeout", N, kReq, "30", Check::kNonNeg, nullptr, nullptr},
    {"server_disconnect_mode", E, kReq, "gmd_failure", Check::kNone, "gmd_failure,warm,gmd_success",
     nullptr},
    {"sender_get_reply", B, kReq, "FALSE", Check::kNone, nullptr, nullptr},
    {"server_gmd_file_name", E, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"server_gmd_dir_name", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"server_keep_alive_timeout", N, kReq, "15", Check::kNonNeg, nullptr, nullptr},
    {"server_msg_send", B, kReq, "TRUE", Check::kNone, nullptr, nullptr},
    {"server_names", SL, kReq, "_node", Check::kNone, nullptr, nullptr},
    {"_sna_trace", SL, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"_sna_trace_file", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"sna_server_node", S, 0, "_node", Check::kNone, nullptr, nullptr},
    {"sna_cpic_lib", S, kReq, "wcpic32.dll", Check::kNone, nullptr, nullptr},
    {"_max_dispatch_loop_timeout", N, kReq, "1", Check::kNonNeg, nullptr, nullptr},
    {"_server_init_delay", N, kReq, "2", Check::kNonNeg, nullptr, nullptr},
    {"_server_dispatch_timeout", N, kReq, "0", Check::kNonNeg, nullptr, nullptr},
    {"server_read_timeout", N, kReq, "30", Check::kNonNeg, nullptr, nullptr},
    {"server_start_delay", N, kReq, "1", Check::kNone, nullptr, nullptr},
    {"server_start_max_tries", N, kReq, "1", Check::kNone, nullptr, nullptr},
    {"server_start_timeout", N, kReq, "30", Check::kNonNeg, nullptr, nullptr},
    {"server_write_timeout", N, kReq, "30", Check::kNonNeg, nullptr, nullptr},
    {"socket_connect_timeout", N, kReq, "5", Check::kNonNeg, nullptr, nullptr},
    {"time_format", E, kReq, nullptr, Check::kTimeFormat, nullptr, nullptr},
    {"udp_broadcast_timeout", N, kReq, "5", Check::kNonNeg, nullptr, nullptr},
    {"unique_subject", S, kReq, nullptr, Check::kUniqueSubject, nullptr, nullptr},
    {"_conn_init_timeout", N, kReq, "30", Check::kNonNeg, nullptr, nullptr},
    {"_conn_socket_buffer_size", N, kReq, "49152", Check::kNonNeg, nullptr, nullptr},
    {"_winsock_close_timeout", N, kReq, "5", Check::kNonNeg, nullptr, nullptr},
    {"_winsock_connect_max_tries", N, kReq, "50", Check::kNonNeg, nullptr, nullptr},
    {"_server_connect_timeout", N, kReq, "30", Check::kNonNeg, nullptr, nullptr},
    {"_socket_buffer_size", N, kReq, "0", Check::kNonNeg, nullptr, nullptr},
    {"_socket_linger", B, 0, "TRUE", Check::kNone, nullptr, nullptr},
    {"_socket_linger_time", N, 0, "10", Check::kNone, nullptr, nullptr},
    {"_socket_listen_backlog", N, kReq, "100", Check::kNonNeg, nullptr, nullptr},
    {"_socket_tcp_keepalive", B, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"_socket_tcp_nodelay", B, 0, "TRUE", Check::kNone, nullptr, nullptr},
    {"_socket_reuseaddr", B, 0, "FALSE", Check::kNone, nullptr, nullptr},
    {"_conn_read_size_init", N, kReq, "8192", Check::kNonNeg, nullptr, nullptr},
    {"_conn_max_packet_size", N, kReq, "268435456", Check::kPacketSize, nullptr, nullptr},
    {"_msg_pool_max_size", N, kReq, "10", Check::kNonNeg, nullptr, nullptr},
    {"_msg_pool_max_msg_size", N, kReq, "10000", Check::kNonNeg, nullptr, nullptr},
    {"server_max_reconnect_delay", N, kReq, "30", Check::kNone, nullptr, nullptr},
    {"_max_session_loop_timeout", N, kReq, "-1", Check::kNone, nullptr, nullptr},
    {"_novell_lac", B, kReq, "FALSE", Check::kNone, nullptr, nullptr},
    {"_sod_publish_timeout", N, kReq, "900", Check::kNone, nullptr, nullptr},
    {"group_names", SL, kReq, "zembrin", Check::kNone, nullptr, nullptr},
};

// Options 97 to 106: after the option files, before output starts.
const Row kMiddle[] = {
    {"verbose", B, kReq, "FALSE", Check::kNone, nullptr, nullptr},
    {"_auth_data_file", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"auth_data_file", S, 0, nullptr, Check::kNone, nullptr, nullptr},
    {"Compression", B, kReq, "FALSE", Check::kNone, nullptr, nullptr},
    {"Compression_Name", S, kReq, "zlib", Check::kNone, nullptr, nullptr},
    {"Compression_Args", S, 0, "6", Check::kNone, nullptr, nullptr},
    {"Compression_Stats", B, kReq, "FALSE", Check::kNone, nullptr, nullptr},
    {"Compression_Size", N, kReq, "8192", Check::kNone, nullptr, nullptr},
    {"_subject_cb_cache_timeout", N, kReq, "600", Check::kNonNeg, nullptr, nullptr},
    {"_subject_cb_cache_size", N, kReq, "1000", Check::kNonNeg, nullptr, nullptr},
};

// Options 107 to 115: after output has started.
const Row kLast[] = {
    {"persistent_msg_ack_interval", N, 0, "1", Check::kNone, nullptr, nullptr},
    {"_buffer_resize_factor", N, kReq, "1", Check::kNonNeg, nullptr, nullptr},
    {"server_async_subscribe", B, kReq, "TRUE", Check::kNone, nullptr, nullptr},
    {"srv_client_names_min_msgs", B, 0, "FALSE", Check::kNone, nullptr, nullptr},
    {"srv_subj_names_min_msgs", B, 0, "FALSE", Check::kNone, nullptr, nullptr},
    {"cache_group_names", SL, kReq, "/cache_group", Check::kNone, nullptr, nullptr},
    {"cache_request_subject", S, kReq, "/cache", Check::kNone, nullptr, nullptr},
    {"cache_request_timeout", N, kReq, "10", Check::kNone, nullptr, nullptr},
    {"cache_lb_mode", E, 0, "X_IPC_LB_ROUND_ROBIN", Check::kNone,
     "X_IPC_LB_ROUND_ROBIN,X_IPC_LB_SORTED,X_IPC_LB_WEIGHTED", nullptr},
};

// Cuts at each comma and keeps everything else, spaces included. The result is never empty: ""
// gives one empty item, "echo,quit" gives two, and "a,,b" gives three with an empty one in the
// middle.
std::vector<std::string> Split(const char *text) {
    std::vector<std::string> items;
    std::string item;
    // The loop has no condition because the terminating zero must still push the last item before
    // the loop ends.
    for (const char *p = text;; p++) {
        if (*p == ',' || *p == '\0') {
            items.push_back(item);
            item.clear();
            if (*p == '\0')
                break;
        } else {
            item += *p;
        }
    }
    return items;
}

// A list value as the option calls take it: nodes over the given texts.
X_BOOL SetList(XutOption option, X_INT4 type, const std::vector<std::string> &items) {
    // The vector gets its full size at once, since the nodes point at each other; growing it later
    // could move them and break the links.
    std::vector<XutStrListNode> nodes(items.size());
    for (size_t i = 0; i < items.size(); i++) {
        // The text is borrowed, not copied: it belongs to items, which outlives the call below.
        // The cast only fits the type of the node's field.
        nodes[i].text = const_cast<X_STR>(items[i].c_str());
        nodes[i].next = i + 1 < items.size() ? &nodes[i + 1] : nullptr;
    }
    // An empty list is passed as a null head, because data() of an empty vector need not be null.
    const XutStrListNode *head = nodes.empty() ? nullptr : nodes.data();
    return type == X_OPTION_ENUM_LIST ? XutOptionSetEnumList(option, head)
                                      : XutOptionSetStrList(option, head);
}

// Used for the written defaults of the tables, not for text from a user, so it reports nothing
// about badly formed text. The result is that of the option call.
X_BOOL SetFromText(XutOption option, X_INT4 type, const char *text) {
    switch (type) {
    case X_OPTION_BOOLEAN:
        // Only the exact text "TRUE" counts as true; "true" or "1" would give FALSE.
        return XutOptionSetBool(option, std::strcmp(text, "TRUE") == 0 ? TRUE : FALSE);
    case X_OPTION_ENUM:
        return XutOptionSetEnum(option, text);
    case X_OPTION_NUMERIC:
        // The C locale keeps the point as decimal sign. In a locale that uses a comma, plain
        // strtod would stop at the point and read the "0.5" of _conn_write_scaling as 0.
        return XutOptionSetNum(option, strtod_l(text, nullptr, plex::ut::CLocale()));
    case X_OPTION_STRING:
        return XutOptionSetStr(option, text);
    default:
        // Both list types end up here, and SetList tells them apart. A further type would also be
        // treated as a string list unless it got its own case.
        return SetList(option, type, Split(text));
    }
}

// The value of a string verify function's new value (NULL: unknown, always accepted).
const char *NewText(X_PTR value) {
    return static_cast<const char *>(value);
}

// Like the other verify functions here, it answers TRUE to accept the new value and FALSE to
// refuse it, after putting out a message that names the option.
X_BOOL VerifyIdentifier(XutOption option, X_PTR value, X_PTR) {
    const char *text = NewText(value);
    if (text == nullptr || XutIdIsValid(text))
        return TRUE;
    XutOutCat(3, msg::kOptBadIdentifier, XutOptionGetName(option));
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}

// The named converter becomes the current one.
X_BOOL VerifyTimeFormat(XutOption, X_PTR value, X_PTR) {
    const char *text = NewText(value);
    if (text == nullptr)
        return TRUE;
    // This check has a side effect: a name that is found also switches the current converter. An
    // unknown value returns earlier and leaves the converter as it was.
    XutTimeCvt converter = XutTimeCvtLookup(text);
    if (converter == nullptr) {
        XutOutCat(2, msg::kOptNoTimeConverter, text);
        return FALSE;
    }
    // The outcome of the switch is the verdict, so a converter that cannot be made current also
    // refuses the value.
    return XutTimeCvtSetCurrent(converter);
}

X_BOOL VerifySubjectPrefix(XutOption option, X_PTR value, X_PTR) {
    const char *text = NewText(value);
    if (text == nullptr)
        return TRUE;
    // An empty text is refused here too, as its first character is the terminating zero.
    if (text[0] != '/') {
        XutOutCat(3, msg::kOptSubjectPrefixSlash, XutOptionGetName(option), "/");
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // Wildcards are looked for anywhere in the text, not just as whole elements, so "/a*b" is
    // refused as well.
    if (std::strchr(text, '*') != nullptr || std::strstr(text, "...") != nullptr) {
        XutOutCat(3, msg::kOptSubjectPrefixWild, XutOptionGetName(option), "*", "...");
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return TRUE;
}

X_BOOL VerifyMonitorScope(XutOption option, X_PTR value, X_PTR) {
    const char *text = NewText(value);
    if (text == nullptr)
        return TRUE;
    if (text[0] != '/') {
        XutOutCat(3, msg::kOptMonitorScopeSlash, XutOptionGetName(option), "/");
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (std::strchr(text, '*') == nullptr && std::strstr(text, "...") == nullptr) {
        XutOutCat(3, msg::kOptMonitorScopeWild, XutOptionGetName(option), "*", "...");
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return TRUE;
}

// Only wildcards are refused. Unlike the two checks above, this one does not ask for a leading
// slash.
X_BOOL VerifyUniqueSubject(XutOption option, X_PTR value, X_PTR) {
    const char *text = NewText(value);
    if (text == nullptr)
        return TRUE;
    if (std::strchr(text, '*') != nullptr || std::strstr(text, "...") != nullptr) {
        XutOutCat(3, msg::kOptUniqueSubjectWild, XutOptionGetName(option), "*", "...");
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return TRUE;
}

// A packet bound: at least a packet header, at most the serialiser's limit.
X_BOOL VerifyPacketSize(XutOption, X_PTR value, X_PTR) {
    // A null value means unknown and is accepted, as with the string checks; it must be tested
    // before the number is read through the pointer.
    if (value == nullptr)
        return TRUE;
    X_REAL8 size = *static_cast<X_REAL8 *>(value);
    // Written as a negated comparison so that NaN is refused too: every comparison with NaN is
    // false, and "size < 40.0" would let it through.
    if (!(size >= 40.0)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    // Both bounds are inclusive: 40 and 2147483640 pass, 39 is too small and 2147483641 too large.
    // The default of 268435456 lies well inside.
    if (size > 2147483640.0) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }
    return TRUE;
}

// Maps a row's check to its function. NULL means no check, and MakeRow then installs none.
XutOptionVerifyFunc VerifyOf(Check check) {
    switch (check) {
    case Check::kNonNeg:
        return XutOptionVerifyNonNeg;
    case Check::kInt2:
        return XutOptionVerifyInt2;
    case Check::kLog:
        return XutOptionVerifyLogFile;
    case Check::kIdent:
        return VerifyIdentifier;
    case Check::kTimeFormat:
        return VerifyTimeFormat;
    case Check::kSubjectPrefix:
        return VerifySubjectPrefix;
    case Check::kMonitorScope:
        return VerifyMonitorScope;
    case Check::kUniqueSubject:
        return VerifyUniqueSubject;
    case Check::kRealFormat:
        return XutOptionRealNumberFormatVf;
    case Check::kPacketSize:
        return VerifyPacketSize;
    default:
        break;
    }
    return nullptr;
}

// The trace options are made by the trace layer, which knows their legal values.
XutOption CreateOption(const Row &row) {
    // The three names are compared exactly and must match the table. The other fields of the row
    // still apply: MakeRow sets flags and default on these options as on the rest.
    if (std::strcmp(row.name, "trace_level") == 0)
        return XutTraceLevelOptionCreate(row.name);
    if (std::strcmp(row.name, "trace_file") == 0)
        return XutTraceFileOptionCreate(row.name);
    if (std::strcmp(row.name, "trace_flags") == 0)
        return XutTraceFlagsOptionCreate(row.name);
    return XutOptionCreate(row.name, row.type);
}

// verbose raises trace_level to info when it is lower.
void RaiseTraceLevel(X_PTR option, X_PTR, X_PTR) {
    X_INT4 on = FALSE;
    // An unknown or FALSE value does nothing. Turning verbose off therefore does not bring back
    // the earlier trace level.
    if (!XutOptionGetBool(static_cast<XutOption>(option), &on) || !on)
        return;
    // Looked up at each change, since the callback is registered without an argument that could
    // carry the handle.
    XutOption level = XutOptionLookup("trace_level");
    X_STR name = nullptr;
    X_INT4 value = 0;
    // The order of the tests matters: name is used only after XutOptionGetEnum has succeeded, and
    // value only after the conversion has. A level that cannot be read or converted counts as too
    // low; one of 3 or more stays.
    bool raise = level == nullptr || !XutOptionGetEnum(level, &name) ||
                 !XutTraceLevelStrToVal(name, &value) || value < 3;
    // raise is also true when there is no trace_level option, so the handle has to be tested again
    // before use.
    if (raise && level != nullptr)
        XutOptionSetEnum(level, "info");
}

// auth_data_file is copied into _auth_data_file, an unknown value included.
void CopyAuthDataFile(X_PTR option, X_PTR, X_PTR target) {
    // The copy goes one way. A later change to _auth_data_file does not come back, and the next
    // change to auth_data_file overwrites it.
    X_STR text = nullptr;
    if (XutOptionGetStr(static_cast<XutOption>(option), &text))
        XutOptionSetStr(static_cast<XutOption>(target), text);
    else
        XutOptionSetUnknown(static_cast<XutOption>(target));
}

// A decimal real: the longest leading part that reads as one, in the C locale (no hex,
// infinity or NaN forms); 0 without digits.
double DecimalPrefix(const char *text) {
    // Accepted characters are gathered in num, and only those reach strtod_l, which by itself
    // would also take "0x10" or "inf". For example "12.5e3x" gathers "12.5e3" and gives 12500,
    // while "0x10" stops after the 0 and gives 0.
    const char *p = text;
    // The cast is needed because isspace and isdigit are undefined for negative values, which a
    // plain char may hold.
    while (std::isspace(static_cast<unsigned char>(*p)))
        p++;
    std::string num;
    if (*p == '+' || *p == '-')
        num += *p++;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        num += *p++;
        digits = true;
    }
    // Digits may stand on either side of the point, so "5." and ".5" both count; a lone "." leaves
    // digits false and gives 0.
    if (*p == '.') {
        num += *p++;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            num += *p++;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    // An exponent counts only if a digit follows, so q looks ahead while p stays at the "e". "2e+"
    // is thus read as 2.
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
            q++;
        if (std::isdigit(static_cast<unsigned char>(*q))) {
            // Adds the "e" and its sign, if there is one; the loop then adds the digits. For
            // "2e-3" this appends "e-" and the loop the "3".
            num.append(p, q);
            while (std::isdigit(static_cast<unsigned char>(*q)))
                num += *q++;
        }
    }
    return strtod_l(num.c_str(), nullptr, plex::ut::CLocale());
}

// An unset variable leaves the option alone, but one that is set without a number in it, even to
// empty text, sets the option to 0.
void OverrideReal(XutOption option, const char *var) {
    if (const char *text = std::getenv(var))
        XutOptionSetNum(option, DecimalPrefix(text));
}

// Takes 0 or 1 and, where unknown_allowed is set, the word "unknown" in any case. Any other
// number, or text without leading digits such as "TRUE", leaves the option as it was and sets the
// error number.
void OverrideBool(XutOption option, const char *var, bool unknown_allowed) {
    const char *text = std::getenv(var);
    if (text == nullptr)
        return;
    if (unknown_allowed && strcasecmp(text, "unknown") == 0) {
        XutOptionSetUnknown(option);
        return;
    }
    char *end = nullptr;
    // strtol sets errno only on failure and never clears it, so an old value would look like an
    // overflow.
    errno = 0;
    // Only the leading number is looked at: end serves to detect missing digits, so "1x" is read
    // as 1.
    long value = std::strtol(text, &end, 10);
    // No leading digits is refused like any number other than 0 or 1.
    if (end == text || errno != 0 || (value != 0 && value != 1)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return;
    }
    XutOptionSetBool(option, static_cast<X_INT4>(value));
}

// The value is read as the words after "setopt default_protocols" are, by the option's own
// parser from a lexer over the text alone, so nothing in it is ever run as a command.
void OverrideProtocols(XutOption option) {
    const char *text = std::getenv("ZB_DEFAULT_PROTOCOLS");
    if (text == nullptr)
        return;
    // The record keeps what a lexer error leaves half read, so the recovery can free it.
    plex::ut::ParseRecord record;
    // The previous record is kept so that both ways out can put it back. It is fetched before
    // setjmp and never changed afterwards, so its value still holds after a jump.
    plex::ut::ParseRecord *const outer = plex::ut::SetParseRecord(&record);
    std::jmp_buf recovery;
    // The first pass returns 0 and goes on to parse; a lexer error comes back here with another
    // value. Keep objects with destructors out of the code below, since a jump over them is
    // undefined.
    if (setjmp(recovery) != 0) {
        // The lexer reported the error and is gone; the default stays.
        plex::ut::ParseRecordUnwind(&record);
        plex::ut::SetParseRecord(outer);
        return;
    }
    // The attributes are name and value pairs ended by 0. The error function jumps through
    // recovery, which lives in this frame, so the lexer must not outlast this function.
    XutLex lex = XutLexCreate(X_LEX_STRING, text, X_LEX_ERROR_FUNC, XutLexLongjmpErrorFunc,
                              X_LEX_ERROR_ARG, &recovery, 0);
    if (lex != nullptr) {
        XutOptionParseValue(option, lex);
        // Reached only when no jump took place, so the lexer is still there and is destroyed
        // exactly once.
        XutLexDestroy(lex);
    }
    plex::ut::SetParseRecord(outer);
}

// Ties an option to its environment variable by exact name; other options have none. Only
// _socket_linger may be made unknown this way.
void Override(XutOption option, const char *name) {
    if (std::strcmp(name, "default_protocols") == 0)
        OverrideProtocols(option);
    else if (std::strcmp(name, "_conn_init_timeout") == 0)
        OverrideReal(option, "ZB_CONN_INIT_TIMEOUT");
    else if (std::strcmp(name, "_socket_linger_time") == 0)
        OverrideReal(option, "ZB_SOCKET_LINGER_TIME");
    else if (std::strcmp(name, "_socket_linger") == 0)
        OverrideBool(option, "ZB_SOCKET_LINGER", true);
    else if (std::strcmp(name, "_socket_tcp_keepalive") == 0)
        OverrideBool(option, "ZB_SOCKET_TCP_KEEPALIVE", false);
    else if (std::strcmp(name, "_socket_tcp_nodelay") == 0)
        OverrideBool(option, "ZB_SOCKET_TCP_NODELAY", false);
}

// Defaults that are computed, not written.
void SetComputedDefault(XutOption option, const char *name) {
    // A name not listed here falls through and gets no value, as with prompt or proxy_host.
    if (std::strcmp(name, "ipc_gmd_directory") == 0) {
        XutOptionSetStr(option, XutGetSocketDir());
    } else if (std::strcmp(name, "monitor_ident") == 0) {
        std::string ident = std::string("plexcore66 ") + XutGetVersionName();
        XutOptionSetStr(option, ident.c_str());
    } else if (std::strcmp(name, "unique_subject") == 0) {
        char buffer[512];
        // The buffer is handed to the function that builds the default, so the result is used at
        // once, while the buffer is still in scope.
        XutOptionSetStr(option,
                        XutOptionGetUniqueSubjectDefault(buffer, static_cast<X_INT4>(getpid())));
    }
}

// Lists whose defaults are given the way a site would give them, by a setopt command.
bool DefaultByCommand(const char *name) {
    // These names must match the tables. SetDefault writes their items into a command line, so the
    // items have to be words that setopt can read.
    for (const char *by :
         {"default_protocols", "enable_control_msgs", "server_names", "group_names"})
        if (std::strcmp(name, by) == 0)
            return true;
    return false;
}

void SetDefault(XutOption option, const Row &row) {
    if (row.def == nullptr) {
        SetComputedDefault(option, row.name);
    } else if (DefaultByCommand(row.name)) {
        // The trailing space marks that no item has been added yet, so the first goes in without a
        // comma. For enable_control_msgs the command becomes "setopt enable_control_msgs echo,
        // quit".
        std::string command = std::string("setopt ") + row.name + " ";
        for (const std::string &item : Split(row.def))
            command += (command.back() == ' ' ? "" : ", ") + item;
        XutCommandParseStr(command.c_str());
    } else {
        // Every other written default is set directly through the handle, without the command
        // parser.
        SetFromText(option, row.type, row.def);
    }
}

// The site option files under <ZBHOME>/standard, in their order; a missing one is skipped.
void RunSiteOptionFiles() {
    // Without ZBHOME no site file is read at all.
    const char *home = std::getenv("ZBHOME");
    if (home == nullptr)
        return;
    // The order counts, because a later file can change what an earlier one has set.
    for (const char *name : {"sslopts", "httpopts", "mcastopt", "cacheopt", "eoptions"}) {
        std::string file = plex::ut::StandardFileName(home, name, ".cm");
        if (XutFileExists(file.c_str()))
            XutCommandParseFile(file.c_str());
    }
}

// Makes one option in a fixed order: create, flags, legal values, check, default, change callback,
// environment override. Each step relies on those before it, so do not reorder them lightly.
void MakeRow(const Row &row) {
    // The lookup is expected to miss for a new name, so the error number is put back in case the
    // miss changed it.
    X_INT4 saved = XutErrNumGet();
    bool exists = XutOptionLookup(row.name) != nullptr;
    XutErrNumSet(saved);
    // An option that already exists, for instance one made by a site file, is left entirely alone:
    // it gets no flags, check, default, callback or override from the row.
    if (exists)
        return;
    XutOption option = CreateOption(row);
    // If creation fails, only this row is skipped, and the caller goes on with the next.
    if (option == nullptr)
        return;
    if ((row.flags & kReq) != 0)
        XutOptionSetRequired(option, 1);
    if ((row.flags & kProt) != 0)
        XutOptionSetProtected(option, 1);
    // Legal values are added before the default is set, so that the default of an enum is already
    // among them.
    if (row.legal != nullptr)
        for (const std::string &word : Split(row.legal))
            XutOptionLegValAdd(option, word.c_str());
    // Checks come before the default, so that defaults pass through them.
    if (XutOptionVerifyFunc verify = VerifyOf(row.check))
        XutOptionSetVerifyFunc(option, verify, const_cast<char *>(row.log));
    // The default is set before the callbacks below are attached, so it does not trigger them.
    SetDefault(option, row);
    if (std::strcmp(row.name, "command_feedback") == 0)
        XutOptionChangeCbCreate(option, XutCbCommandSetFeedback, nullptr);
    else if (std::strcmp(row.name, "verbose") == 0)
        XutOptionChangeCbCreate(option, RaiseTraceLevel, nullptr);
    else if (std::strcmp(row.name, "auth_data_file") == 0)
        XutOptionChangeCbCreate(option, CopyAuthDataFile, XutOptionLookup("_auth_data_file"));
    // Comes last, so the environment wins over the table's default. The options that Override
    // knows are all in kFirst, so a site option file, which runs later, can still change them.
    Override(option, row.name);
}

} // namespace

// Makes the options in table order, with two steps in between. Rows depend on earlier ones:
// auth_data_file looks up _auth_data_file when it is made, and the callback of verbose looks for
// trace_level.
void plex::ut::CreateLibraryOptions() {
    for (const Row &row : kFirst)
        MakeRow(row);
    // Site files run when the options of kFirst exist, so they can set those. Options they create
    // themselves under a name from the later tables are kept by MakeRow.
    RunSiteOptionFiles();
    for (const Row &row : kMiddle)
        MakeRow(row);
    // Output starts only here, after the site files and the middle options; the rows of kLast are
    // made with it running.
    XutOutInit();
    for (const Row &row : kLast)
        MakeRow(row);
}
