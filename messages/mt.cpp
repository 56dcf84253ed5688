// Message types: the process-wide tables by name and by number, the log type tables and
// the attributes a type gives its new messages.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/grammar.h"
#include "messages/msg.h"
#include "messages/mt.h"

namespace {

using plex::msg::MutexHold;

constexpr X_INT4 kTableSize = 100;
constexpr X_INT4 kLogTableSize = 20;
constexpr X_INT4 kGmdAckNum = -11;
constexpr X_INT4 kGmdNackNum = -12;

// The name table marks the tables as built: it is made first and published last.
std::atomic<XutHash> name_table{nullptr};
// A plain pointer is enough: EnsureTables sets it before the release store of name_table, so
// whoever sees the name table also sees this one.
XutHash num_table = nullptr;
std::atomic<XutMutex> type_mutex{nullptr};
XutMutex log_mutex = nullptr;
XutMutex key_mutex = nullptr;
// The log type tables by kind; the functions that change them take their address.
XutPtrAry log_tables[3] = {nullptr, nullptr, nullptr};
// True while EnsureTables is at work, so that a nested call returns at once instead of starting a
// second build.
bool building = false;

// Widened through intptr_t, so a negative number such as -11 is sign-extended to one definite key.
// Insert, lookup and delete must all build the key here to meet the same entry.
X_PTR NumKey(X_INT4 num) {
    return reinterpret_cast<X_PTR>(static_cast<intptr_t>(num));
}

// The type-table mutex when the layer is in thread mode, else NULL (no lock).
XutMutex TypeLock() {
    return plex::msg::ThreadMode() ? type_mutex.load(std::memory_order_acquire) : nullptr;
}
// log_mutex is made by EnsureTables, so before the tables exist this yields NULL even in thread
// mode.
XutMutex LogLock() {
    return plex::msg::ThreadMode() ? log_mutex : nullptr;
}

// A row whose type cannot be created is passed over and the remaining rows still go in. A row with
// a log kind also enters that log table, the enum value serving as the table index.
void CreateBuiltins() {
    X_INT4 count = 0;
    const plex::msg::BuiltinType *rows = plex::msg::BuiltinTypes(&count);
    for (X_INT4 i = 0; i < count; i++) {
        XmsgMt mt = XmsgMtCreate(rows[i].name, rows[i].num, rows[i].grammar);
        if (mt != nullptr && rows[i].log != plex::msg::LogKind::kNone)
            XmsgMtLogAddMt(static_cast<X_INT4>(rows[i].log), mt);
    }
}

// Builds the tables with the built-in types unless they exist. FALSE (error 30) when
// memory was refused for them.
bool EnsureTables() {
    if (name_table.load(std::memory_order_acquire) != nullptr || building)
        return true;
    building = true;
    XutHash names = XutHashCreateStri(kTableSize);
    num_table = XutHashCreateInt(kTableSize);
    // A failed build destroys the hash tables but keeps whichever mutex was made; the NULL tests
    // let the next attempt reuse it instead of making another.
    if (key_mutex == nullptr)
        key_mutex = XutMutexCreateEx(0);
    if (log_mutex == nullptr)
        log_mutex = XutMutexCreateEx(0);
    if (names == nullptr || num_table == nullptr || key_mutex == nullptr || log_mutex == nullptr) {
        if (names != nullptr)
            XutHashDestroy(names, nullptr, nullptr);
        if (num_table != nullptr)
            XutHashDestroy(num_table, nullptr, nullptr);
        num_table = nullptr;
        building = false;
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    // The built-in types go in through the ordinary create, which finds the tables.
    name_table.store(names, std::memory_order_release);
    // Errors set while the built-in types go in are not the caller's concern, so the state from
    // before is put back.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    CreateBuiltins();
    XutErrNumRestore(state);
    building = false;
    return true;
}

XutHash Names() {
    return name_table.load(std::memory_order_acquire);
}

char *Copy(const char *text) {
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(X_MALLOC(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

// Frees the record with all it owns. Once a type has been entered in the tables, its entries must
// be gone first, since the name table's key is the name freed here. XmsgMtCreate also calls it for
// a record whose name or grammar copy was refused and is still NULL.
void FreeRecord(XmsgMt mt) {
    plex::msg::GrammarFree(mt->grammar);
    X_FREE(mt->grammar_str);
    X_FREE(mt->name);
    X_FREE(mt);
}

// Parses the grammar inside the caller's hold of the type-table mutex. The jump point is
// set here, so a lexer error comes back to this frame with the mutex still held by the
// caller's guard. FALSE with error 7 (or 30) on a rejection.
bool ParseGrammar(plex::msg::GrammarParse *parse, const char *grammar) {
    // setjmp returns 0 on the direct call and nonzero when the lexer jumps back. The jump is only
    // valid while this frame is live, so GrammarParseRun must be called from this function and not
    // after it has returned.
    if (setjmp(parse->jump) != 0) {
        // The lexer's error function has destroyed the lexer already.
        plex::msg::GrammarParseUnwind(parse);
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    if (!plex::msg::GrammarParseRun(parse, grammar)) {
        XutErrNumSet(parse->no_memory ? X_ERR_NO_MEMORY : X_ERR_VALUE_INVALID);
        return false;
    }
    return true;
}

bool CheckMt(XmsgMt mt) {
    if (mt == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    return true;
}

// Shared by the getters: either pointer being NULL gives the same error, and the output is not
// written.
template <typename T> bool CheckOut(XmsgMt mt, T *out) {
    if (mt == nullptr || out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    return true;
}

// Accepts exactly 0 and 1; a flag of 2 or -1 is refused with X_ERR_VALUE_INVALID and not taken as
// true.
bool CheckFlag(XmsgMt mt, X_INT4 flag) {
    if (!CheckMt(mt))
        return false;
    if (flag != 0 && flag != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    return true;
}

// Returns the address of the slot, not the table, because the slot may still be NULL and
// XmsgMtLogMtCreate fills it on the first add. The range check keeps kind a valid index of
// log_tables.
XutPtrAry *LogTable(X_INT4 kind) {
    if (kind < X_MSG_MT_LOG_DATA || kind > X_MSG_MT_LOG_INTERNAL) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    return &log_tables[kind];
}

// Carries the caller's function and argument through the hash table's single untyped argument. It
// lives on XmsgMtTraverse's stack and is valid only during the walk.
struct TraverseCall {
    XmsgMtTraverseFunc func;
    X_PTR arg;
};

X_INT4 TraverseOne(X_PTR key, X_PTR value, X_PTR arg) {
    auto *call = static_cast<TraverseCall *>(arg);
    return call->func(static_cast<X_CONST_STR>(key), static_cast<XmsgMt>(value), call->arg);
}

} // namespace

namespace plex::msg {

// NULL until XmsgMtInitThreadSafe has made the mutex.
XutMutex TypeTableMutex() noexcept {
    return type_mutex.load(std::memory_order_acquire);
}

XutMutex KeyTableMutex() noexcept {
    return key_mutex;
}

} // namespace plex::msg

// Registers a new type under its name and its number, both of which must be free. The tables own
// the returned record until XmsgMtDestroy. Each failure after the parse undoes what was done so
// far, so a type is never left in one table only.
XmsgMt XmsgMtCreate(X_CONST_STR name, X_INT4 num, X_CONST_STR grammar) {
    if (name == nullptr || grammar == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!EnsureTables())
        return nullptr;
    MutexHold hold(TypeLock());
    XutHash names = Names();
    // One clash is enough: a new name with a number already in use is refused just like a repeated
    // name.
    if (XutHashLookupBucket(names, const_cast<char *>(name)) != nullptr ||
        XutHashLookupBucket(num_table, NumKey(num)) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return nullptr;
    }
    // On the heap and not a local, so what the parser has stored in it can still be read after a
    // jump back to ParseGrammar.
    auto *parse = static_cast<plex::msg::GrammarParse *>(X_CALLOC(sizeof(plex::msg::GrammarParse)));
    if (parse == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    bool parsed = ParseGrammar(parse, grammar);
    // The element list outlives the parse record: it is taken out before the record is freed and
    // then belongs to the new type. After a rejection it is not used.
    plex::msg::GrammarElem *elements = parse->main;
    X_FREE(parse);
    if (!parsed)
        return nullptr;
    // Zeroed memory supplies the defaults: priority_known is 0, so the priority starts unknown,
    // and the modes and flags not set below start at 0.
    auto *mt = static_cast<XmsgMt>(X_CALLOC(sizeof(XmsgMtStruct)));
    if (mt != nullptr) {
        mt->grammar = elements;
        mt->name = Copy(name);
        mt->grammar_str = Copy(grammar);
    }
    if (mt == nullptr || mt->name == nullptr || mt->grammar_str == nullptr) {
        // An existing record already owns the elements, so FreeRecord releases them too; without a
        // record they have to be freed on their own.
        if (mt != nullptr)
            FreeRecord(mt);
        else
            plex::msg::GrammarFree(elements);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    mt->num = num;
    // Unlike an unknown priority, this marker is handed out by XmsgMtGetDeliveryTimeout as a
    // normal value with TRUE, so callers have to compare for it.
    mt->delivery_timeout = X_MSG_DELIVERY_TIMEOUT_UNKNOWN;
    // Read at each creation: set with any value, the empty one included.
    mt->header_encode = std::getenv("ZB_HEADER_STR_ENCODE") != nullptr ? 1 : 0;
    if (!XutHashInsert(names, mt->name, mt)) {
        FreeRecord(mt);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    if (!XutHashInsert(num_table, NumKey(num), mt)) {
        // Takes back the first insert before the record goes, as the entry's key points into the
        // record.
        XutHashDelete(names, mt->name);
        FreeRecord(mt);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return mt;
}

// Takes the type lock first and the log lock inside it. Code that needs both must keep this order,
// or two threads could each wait for the other.
X_BOOL XmsgMtDestroy(XmsgMt mt) {
    if (!CheckMt(mt))
        return FALSE;
    MutexHold hold(TypeLock());
    // The name table's key is the record's own name: both entries go before it is freed.
    XutHashDelete(Names(), mt->name);
    XutHashDelete(num_table, NumKey(mt->num));
    {
        // Message logging walks the log type tables: none may keep a freed type.
        MutexHold log_hold(LogLock());
        // A type usually sits in few of the log tables, if any; a removal that finds nothing must
        // not leave an error behind a successful destroy.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        for (XutPtrAry table : log_tables)
            if (table != nullptr)
                XutPtrAryRemove(table, mt);
        XutErrNumRestore(state);
    }
    FreeRecord(mt);
    return TRUE;
}

// Returns the record itself, not a copy. The lock covers only the search, so the pointer is good
// until someone destroys the type.
XmsgMt XmsgMtLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!EnsureTables())
        return nullptr;
    MutexHold hold(TypeLock());
    auto *mt = static_cast<XmsgMt>(XutHashLookup(Names(), const_cast<char *>(name)));
    if (mt == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return mt;
}

XmsgMt XmsgMtLookupByNum(X_INT4 num) {
    if (!EnsureTables())
        return nullptr;
    MutexHold hold(TypeLock());
    auto *mt = static_cast<XmsgMt>(XutHashLookup(num_table, NumKey(num)));
    if (mt == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return mt;
}

// In thread mode func runs with the type-table mutex held, so creates, destroys and lookups by
// other threads wait until the walk ends. The result is that of XutHashTraverse; 0 also stands for
// a NULL func or refused memory.
X_INT4 XmsgMtTraverse(XmsgMtTraverseFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    if (!EnsureTables())
        return 0;
    MutexHold hold(TypeLock());
    TraverseCall call{func, arg};
    return XutHashTraverse(Names(), TraverseOne, &call);
}

// Hands out the live table without a lock, NULL when memory for it was refused.
XutHash XmsgMtGetNameTable(void) {
    EnsureTables();
    return Names();
}

XutHash XmsgMtGetNumTable(void) {
    EnsureTables();
    return num_table;
}

X_BOOL XmsgMtInitThreadSafe(void) {
    // Made once: a later call must not replace a mutex other threads hold or wait for.
    if (type_mutex.load(std::memory_order_acquire) == nullptr) {
        // Two threads may both get here and each make a mutex. The exchange lets only the first
        // one in, and the loser destroys its own, so all go on with the same mutex.
        XutMutex made = XutMutexCreateEx(0);
        XutMutex none = nullptr;
        if (made != nullptr &&
            !type_mutex.compare_exchange_strong(none, made, std::memory_order_acq_rel))
            XutMutexDestroy(made);
    }
    MutexHold hold(type_mutex.load(std::memory_order_acquire));
    // Built under the mutex, so that two threads starting at once do not both build the tables.
    EnsureTables();
    return TRUE;
}

// ---- Attributes

X_BOOL XmsgMtGetName(XmsgMt mt, X_CONST_STR *name) {
    if (!CheckOut(mt, name))
        return FALSE;
    *name = mt->name;
    return TRUE;
}

X_BOOL XmsgMtGetNum(XmsgMt mt, X_INT4 *num) {
    if (!CheckOut(mt, num))
        return FALSE;
    *num = mt->num;
    return TRUE;
}

X_BOOL XmsgMtGetGrammar(XmsgMt mt, X_CONST_STR *grammar) {
    if (!CheckOut(mt, grammar))
        return FALSE;
    *grammar = mt->grammar_str;
    return TRUE;
}

// Known is kept as a separate flag because 0 is itself a usable priority: after setting 0 the
// getter returns TRUE with 0, while on a fresh type it fails with X_ERR_VALUE_UNKNOWN.
X_BOOL XmsgMtSetPriority(XmsgMt mt, X_UINT2 priority) {
    if (!CheckMt(mt))
        return FALSE;
    mt->priority = priority;
    mt->priority_known = 1;
    return TRUE;
}

X_BOOL XmsgMtSetPriorityUnknown(XmsgMt mt) {
    if (!CheckMt(mt))
        return FALSE;
    // The old number stays in the record, but the getter refuses to return it until a priority is
    // set again.
    mt->priority_known = 0;
    return TRUE;
}

X_BOOL XmsgMtGetPriority(XmsgMt mt, X_UINT2 *priority) {
    if (!CheckOut(mt, priority))
        return FALSE;
    if (!mt->priority_known) {
        XutErrNumSet(X_ERR_VALUE_UNKNOWN);
        return FALSE;
    }
    *priority = mt->priority;
    return TRUE;
}

X_BOOL XmsgMtSetDeliveryMode(XmsgMt mt, X_INT4 mode) {
    if (!CheckMt(mt))
        return FALSE;
    // Modes run from 0 to 4. For the types numbered -11 and -12, modes 1 and 2 are refused below
    // with X_ERR_TYPE_INVALID, while 0, 3 and 4 are accepted.
    if (mode < 0 || mode > 4) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // An acknowledgement is never itself guaranteed.
    if ((mode == 1 || mode == 2) && (mt->num == kGmdAckNum || mt->num == kGmdNackNum)) {
        XutErrNumSet(X_ERR_TYPE_INVALID);
        return FALSE;
    }
    mt->delivery_mode = mode;
    return TRUE;
}

X_BOOL XmsgMtGetDeliveryMode(XmsgMt mt, X_INT4 *mode) {
    if (!CheckOut(mt, mode))
        return FALSE;
    *mode = mt->delivery_mode;
    return TRUE;
}

X_BOOL XmsgMtSetLbMode(XmsgMt mt, X_INT4 mode) {
    if (!CheckMt(mt))
        return FALSE;
    if (mode < 0 || mode > 3) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    mt->lb_mode = mode;
    return TRUE;
}

X_BOOL XmsgMtGetLbMode(XmsgMt mt, X_INT4 *mode) {
    if (!CheckOut(mt, mode))
        return FALSE;
    *mode = mt->lb_mode;
    return TRUE;
}

X_BOOL XmsgMtSetDeliveryTimeout(XmsgMt mt, X_REAL8 seconds) {
    if (!CheckMt(mt))
        return FALSE;
    // Written so that NaN fails too: every new message copies the value.
    if (!(seconds >= 0.0)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    // Zero is a valid timeout; a negative number or NaN leaves the earlier value in place.
    mt->delivery_timeout = seconds;
    return TRUE;
}

X_BOOL XmsgMtGetDeliveryTimeout(XmsgMt mt, X_REAL8 *seconds) {
    if (!CheckOut(mt, seconds))
        return FALSE;
    *seconds = mt->delivery_timeout;
    return TRUE;
}

X_BOOL XmsgMtSetHeaderStrEncode(XmsgMt mt, X_INT4 flag) {
    if (!CheckFlag(mt, flag))
        return FALSE;
    mt->header_encode = static_cast<X_UCHAR>(flag);
    return TRUE;
}

X_BOOL XmsgMtGetHeaderStrEncode(XmsgMt mt, X_INT4 *flag) {
    if (!CheckOut(mt, flag))
        return FALSE;
    *flag = mt->header_encode;
    return TRUE;
}

X_BOOL XmsgMtSetLocalDelivery(XmsgMt mt, X_INT4 flag) {
    if (!CheckFlag(mt, flag))
        return FALSE;
    mt->local_delivery = flag;
    return TRUE;
}

X_BOOL XmsgMtGetLocalDelivery(XmsgMt mt, X_INT4 *flag) {
    if (!CheckOut(mt, flag))
        return FALSE;
    *flag = mt->local_delivery;
    return TRUE;
}

X_BOOL XmsgMtSetCompression(XmsgMt mt, X_INT4 flag) {
    if (!CheckFlag(mt, flag))
        return FALSE;
    mt->compression = flag;
    return TRUE;
}

X_BOOL XmsgMtGetCompression(XmsgMt mt, X_INT4 *flag) {
    if (!CheckOut(mt, flag))
        return FALSE;
    *flag = mt->compression;
    return TRUE;
}

X_BOOL XmsgMtSetUserProp(XmsgMt mt, X_INT4 value) {
    if (!CheckMt(mt))
        return FALSE;
    // Every 32-bit value is allowed, so there is no range to check.
    mt->user_prop = value;
    return TRUE;
}

X_BOOL XmsgMtGetUserProp(XmsgMt mt, X_INT4 *value) {
    if (!CheckOut(mt, value))
        return FALSE;
    *value = mt->user_prop;
    return TRUE;
}

// ---- Log type tables

X_BOOL XmsgMtLogAddMt(X_INT4 kind, XmsgMt mt) {
    // The kind is checked before the type: a bad kind together with a NULL type reports
    // X_ERR_VALUE_INVALID.
    XutPtrAry *table = LogTable(kind);
    if (table == nullptr || !CheckMt(mt))
        return FALSE;
    MutexHold hold(LogLock());
    return XmsgMtLogMtCreate(mt, table);
}

X_BOOL XmsgMtLogRemoveMt(X_INT4 kind, XmsgMt mt) {
    XutPtrAry *table = LogTable(kind);
    if (table == nullptr || !CheckMt(mt))
        return FALSE;
    MutexHold hold(LogLock());
    return XmsgMtLogMtDestroy(mt, table);
}

// Works on any table slot and takes no lock itself; for the shared tables XmsgMtLogAddMt holds the
// log mutex around it. A type enters a table at most once, which is why one removal per table is
// enough in XmsgMtDestroy.
X_BOOL XmsgMtLogMtCreate(XmsgMt mt, XutPtrAry *table) {
    if (mt == nullptr || table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (*table == nullptr) {
        *table = XutPtrAryCreate(kLogTableSize);
        if (*table == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return FALSE;
        }
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    // Not finding the type is the good case here, so whatever error the search sets is dropped.
    XutErrNumSave(state);
    bool present = XutPtrAryItemExists(*table, mt);
    XutErrNumRestore(state);
    if (present) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    return XutPtrAryAppend(*table, mt, nullptr);
}

X_BOOL XmsgMtLogMtDestroy(XmsgMt mt, XutPtrAry *table) {
    if (mt == nullptr || table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return XutPtrAryRemove(*table, mt);
}

// NULL until the first type of this kind is added, because the table is made on demand. The live
// table is returned without taking the log mutex.
XutPtrAry XmsgMtLogDataTable(void) {
    return log_tables[X_MSG_MT_LOG_DATA];
}

XutPtrAry XmsgMtLogStatusTable(void) {
    return log_tables[X_MSG_MT_LOG_STATUS];
}

XutPtrAry XmsgMtLogInternalTable(void) {
    return log_tables[X_MSG_MT_LOG_INTERNAL];
}
