// Internal view of the message-type module: the record, its grammar and the table locks.
#pragma once

#include <plexcore/msg/mt.h>
#include <plexcore/ut/thread.h>

#include "foundation/sync/sync.h"
#include "messages/grammar.h"

struct XmsgMtStruct {
    char *name; // key of the name table
    X_INT4 num; // key of the number table
    X_UINT2 priority;
    X_UINT2 priority_known;
    X_INT4 delivery_mode;
    X_INT4 lb_mode;
    X_REAL8 delivery_timeout; // X_MSG_DELIVERY_TIMEOUT_UNKNOWN while unknown
    X_INT4 user_prop;         // travels in the packet header: 32 bits
    X_UCHAR header_encode;
    X_INT4 local_delivery;
    plex::msg::GrammarElem *grammar;
    char *grammar_str;
    X_INT4 compression;
};

namespace plex::msg {

// The type-table mutex, or NULL before XmsgMtInitThreadSafe.
XutMutex TypeTableMutex() noexcept;
// The key-table mutex, made with the tables.
XutMutex KeyTableMutex() noexcept;

// Holds a mutex for a scope; a NULL mutex holds nothing.
using MutexHold = plex::ut::MutexHold;

// The built-in types in creation order (mt_builtin.cpp).
enum class LogKind : signed char { kNone = -1, kData = 0, kStatus = 1, kInternal = 2 };
struct BuiltinType {
    X_INT4 num;
    const char *name;
    LogKind log;
    const char *grammar;
};
const BuiltinType *BuiltinTypes(X_INT4 *count) noexcept;

} // namespace plex::msg
