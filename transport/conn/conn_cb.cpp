// The connection callback registry: the thirteen kinds of hook, where each connection
// keeps their lists, and the calls that run them.
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

using plex::conn::ConnHold;

// Registers, finds and runs the callbacks of a connection. Some kinds keep a table of lists per
// message type plus one list for all types, some keep a single list in the connection, and the
// rest leave their lists to the callback layer. Creating first makes sure the kind's callback type
// exists, then takes the kind's lock and makes missing lists on demand; looking up makes nothing.
// The call functions pack their arguments into a data struct and run the lists that exist. The
// types are shared by all connections and published once through an atomic table.
struct KindName {
    X_INT4 number;
    const char *name;
    bool local; // the connection keeps the lists itself
};
// A kind's position here is also its index in the table of made types. The last column has to
// agree with the helpers used further down: kinds marked true go through CreateTyped or
// CreateSingle, the others through CreateObject.
constexpr KindName kKinds[] = {
    {plex::conn::kCbError, "conn_error", false},
    {plex::conn::kCbAccept, "conn_accept", false},
    {plex::conn::kCbRead, "conn_read", true},
    {plex::conn::kCbWrite, "conn_write", true},
    {plex::conn::kCbProcess, "conn_process", true},
    {plex::conn::kCbQueue, "conn_queue", true},
    {plex::conn::kCbEncode, "conn_encode", false},
    {plex::conn::kCbDecode, "conn_decode", false},
    {plex::conn::kCbEncrypt, "conn_encrypt", true},
    {plex::conn::kCbDecrypt, "conn_decrypt", true},
    {plex::conn::kCbConnect, "conn_connect", false},
    {plex::conn::kCbWriteBufferChange, "conn_write_buffer_change", true},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// The types made so far, by the index of their kind; a type once made stays.
std::atomic<XutCbType> made[kKindCount];

// Gives -1 for a number that is not in the table, which callers must test before using it as an
// index.
int KindIndex(X_INT4 number) {
    for (int i = 0; i < kKindCount; i++)
        if (kKinds[i].number == number)
            return i;
    return -1;
}

// True means that one pointer was null and the error is set, so callers return at once. Functions
// are passed in cast to an object pointer.
bool Null(const void *a, const void *b) {
    if (a != nullptr && b != nullptr)
        return false;
    XutErrNumSet(X_ERR_NULL_POINTER);
    return true;
}

XutCb NotFound() {
    XutErrNumSet(X_ERR_NOT_FOUND);
    return nullptr;
}

// The list of a type number in a table, or NULL, leaving the error as it was.
XutCbList TypeList(XutHash table, X_INT4 type_num) {
    // The table does not exist until the first callback for a single message type is created.
    if (table == nullptr)
        return nullptr;
    // A miss sets only the error number: put that back.
    X_INT4 err = XutErrNumGet();
    auto list = static_cast<XutCbList>(XutHashLookupInt(table, type_num));
    if (list == nullptr)
        XutErrNumSet(err);
    return list;
}

// Ends a traversal at the first callback it meets, with a result other than 0.
X_INT4 StopAtFirst(XutCbList, XutCb, X_PTR) {
    return 1;
}
// The traversal gives 0 only if StopAtFirst never ran, so a list with three callbacks is judged by
// its first. Any error it leaves behind is undone, since an empty list is an ordinary answer here.
bool ListEmpty(XutCbList list) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool empty = XutCbListTraverse(list, StopAtFirst, nullptr) == 0;
    XutErrNumRestore(state);
    return empty;
}

// Holds the lock a kind's create or lookup takes for a scope.
enum class Lock { kConn, kWrite, kProcessWrite, kProcessRead };
// The write and process locks may be null, and then nothing is locked. The destructor repeats the
// same test, so those pointers must not change while a hold exists.
class KindHold {
  public:
    KindHold(Xconn conn, Lock lock) : conn_(conn), lock_(lock) {
        switch (lock_) {
        case Lock::kConn:
            XconnLock(conn_);
            break;
        case Lock::kWrite:
            if (conn_->write_lock != nullptr)
                XutMutexLock(conn_->write_lock, -1.0);
            break;
        case Lock::kProcessWrite:
            if (conn_->process_lock != nullptr)
                XutRwMutexWriteLock(conn_->process_lock);
            break;
        case Lock::kProcessRead:
            if (conn_->process_lock != nullptr)
                XutRwMutexReadLock(conn_->process_lock);
            break;
        }
    }
    ~KindHold() {
        switch (lock_) {
        case Lock::kConn:
            XconnUnlock(conn_);
            break;
        case Lock::kWrite:
            if (conn_->write_lock != nullptr)
                XutMutexUnlock(conn_->write_lock);
            break;
        // Covers both process modes, as one unlock call releases the lock whether it was taken for
        // reading or writing.
        default:
            if (conn_->process_lock != nullptr)
                XutRwMutexUnlock(conn_->process_lock);
            break;
        }
    }
    // A copied hold would release the same lock twice.
    KindHold(const KindHold &) = delete;
    KindHold &operator=(const KindHold &) = delete;

  private:
    Xconn conn_;
    Lock lock_;
};

// A kind whose lists are kept per message type and for all types.
struct TypedKind {
    X_INT4 number;
    // Pointers to members let one set of functions serve all the typed kinds; each constant below
    // only names its two fields and its locks.
    XutHash XconnStruct::*table;
    XutCbList XconnStruct::*all;
    Lock create_lock;
    Lock lookup_lock;
};
// These constants have static lifetime, which matters because each TypeCbRecord keeps the address
// of its kind for as long as the callback lives.
constexpr TypedKind kRead{plex::conn::kCbRead, &XconnStruct::read_cb_table,
                          &XconnStruct::read_cb_all, Lock::kConn, Lock::kConn};
constexpr TypedKind kWrite{plex::conn::kCbWrite, &XconnStruct::write_cb_table,
                           &XconnStruct::write_cb_all, Lock::kConn, Lock::kWrite};
constexpr TypedKind kQueue{plex::conn::kCbQueue, &XconnStruct::queue_cb_table,
                           &XconnStruct::queue_cb_all, Lock::kConn, Lock::kConn};
constexpr TypedKind kEncrypt{plex::conn::kCbEncrypt, &XconnStruct::encrypt_cb_table,
                             &XconnStruct::encrypt_cb_all, Lock::kConn, Lock::kConn};
constexpr TypedKind kDecrypt{plex::conn::kCbDecrypt, &XconnStruct::decrypt_cb_table,
                             &XconnStruct::decrypt_cb_all, Lock::kConn, Lock::kConn};
// Processing uses a reader-writer lock of its own, so lookups can run side by side while a
// creation shuts them out.
constexpr TypedKind kProcess{plex::conn::kCbProcess, &XconnStruct::process_cb_table,
                             &XconnStruct::process_cb_all, Lock::kProcessWrite, Lock::kProcessRead};

// What the change function of a callback for one message type needs to find its list.
struct TypeCbRecord {
    Xconn conn;
    const TypedKind *kind;
    // The list is found again by number when needed. A stored list pointer could outlive its list.
    X_INT4 type_num;
};

// A per-type list that lost its last callback leaves the table, except while the
// connection is torn down (its tables go whole then).
void TypeCbChanged(XutCb, XutCbChangeData *change, X_PTR argument) {
    // Only kind 3 goes further, because the record is freed at the end and no later change may use
    // it.
    if (change->kind != 3)
        return;
    auto *record = static_cast<TypeCbRecord *>(argument);
    Xconn conn = record->conn;
    if (conn->ref_count > 0) {
        // The create lock is taken because the table is about to change. It also keeps a creation
        // from adding to the list between the empty test and the removal.
        KindHold hold(conn, record->kind->create_lock);
        XutHash table = conn->*(record->kind->table);
        XutCbList list = TypeList(table, record->type_num);
        if (list != nullptr && ListEmpty(list)) {
            // The list leaves the table before it is destroyed, so the table never leads to a dead
            // list.
            XutHashDelete(table, reinterpret_cast<X_PTR>(static_cast<intptr_t>(record->type_num)));
            XutCbListDestroy(list);
        }
    }
    // The record belongs to its callback and is freed here even when the connection is being torn
    // down and the table was left alone.
    X_FREE(record);
}

// Registers a callback for one message type, or for all types when mt is null. The per-type path
// builds up to four things in turn: record, table, list and callback. Each failure undoes what
// this call made, except that a new empty table stays with the connection.
XutCb CreateTyped(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument,
                  const TypedKind &kind) {
    if (Null(conn, reinterpret_cast<const void *>(function)))
        return nullptr;
    // Done before the connection's lock is taken, because making the type locks a mutex of its
    // own.
    XutCbType type = plex::conn::CbTypeEnsure(kind.number);
    if (type == nullptr)
        return nullptr;
    KindHold hold(conn, kind.create_lock);
    if (mt == nullptr) {
        // A reference, so that a list created on the next line is stored in the connection.
        // Callbacks for all types get no change function, and this list stays even when its last
        // callback goes.
        XutCbList &all = conn->*(kind.all);
        if (all == nullptr && (all = XutCbListCreate(type, conn)) == nullptr)
            return nullptr;
        return XutCbListCbCreate(all, function, argument);
    }
    X_INT4 num = 0;
    if (!XmsgMtGetNum(mt, &num))
        return nullptr;
    // Allocated before the table and list are touched, so running out of memory here leaves
    // nothing else to undo.
    auto *record = static_cast<TypeCbRecord *>(X_MALLOC(sizeof(TypeCbRecord)));
    if (record == nullptr)
        return plex::core::OutOfMemory<XutCb>(nullptr);
    *record = {conn, &kind, num};
    // Again a reference to the field, so a table made here becomes the connection's.
    XutHash &table = conn->*(kind.table);
    if (table == nullptr && (table = XutHashCreateInt(4)) == nullptr) {
        X_FREE(record);
        return plex::core::OutOfMemory<XutCb>(nullptr);
    }
    XutCbList list = TypeList(table, num);
    // Remembers whether the list is new. A list found in the table may hold other callbacks and
    // must survive a failure below.
    bool made_list = false;
    if (list == nullptr) {
        list = XutCbListCreate(type, conn);
        // Type numbers can be negative, such as -13, so the key is widened through intptr_t to
        // keep its sign. The same conversion is used when deleting.
        if (list == nullptr ||
            !XutHashInsert(table, reinterpret_cast<X_PTR>(static_cast<intptr_t>(num)), list)) {
            if (list != nullptr)
                XutCbListDestroy(list);
            X_FREE(record);
            return plex::core::OutOfMemory<XutCb>(nullptr);
        }
        made_list = true;
    }
    XutCb cb = XutCbListCbCreate(list, function, argument);
    // Without its change function a callback could not clean up its record or an emptied list, so
    // failing to set it fails the whole creation.
    if (cb == nullptr || !XutCbSetChangeFunction(cb, TypeCbChanged, record)) {
        // The clean-up calls may set errors of their own; the caller should see the one that
        // caused the failure.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        if (cb != nullptr)
            XutCbDestroy(cb);
        if (made_list) {
            XutHashDelete(table, reinterpret_cast<X_PTR>(static_cast<intptr_t>(num)));
            XutCbListDestroy(list);
        }
        // Freed by hand, which counts on TypeCbChanged not having been installed for this
        // callback.
        X_FREE(record);
        XutErrNumRestore(state);
        return nullptr;
    }
    return cb;
}

XutCb LookupTyped(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument,
                  const TypedKind &kind) {
    if (Null(conn, reinterpret_cast<const void *>(function)))
        return nullptr;
    // If the type was never made, no connection can have a callback of this kind, so the answer
    // needs no lock.
    if (plex::conn::CbTypeIfMade(kind.number) == nullptr)
        return NotFound();
    KindHold hold(conn, kind.lookup_lock);
    // With a null mt only the list for all types is searched; a callback registered for one type
    // is not found that way. With a type given, only that type's list is searched.
    XutCbList list = conn->*(kind.all);
    if (mt != nullptr) {
        X_INT4 num = 0;
        if (!XmsgMtGetNum(mt, &num))
            return nullptr;
        list = TypeList(conn->*(kind.table), num);
    }
    if (list == nullptr)
        return NotFound();
    return XutCbListCbLookup(list, function, argument);
}

// The type's list and the all-types list merged, or the one that exists.
void CallLists(Xconn conn, XutCbList own, XutCbList all, X_PTR data) {
    // Both lists go to the merge call together instead of being run one after the other. With
    // neither list there is nothing to do.
    if (own != nullptr && all != nullptr)
        XutCbMergeCall(own, all, conn, data);
    else if (own != nullptr || all != nullptr)
        XutCbListCall(own != nullptr ? own : all, conn, data);
}

void CallTyped(Xconn conn, Xmsg msg, X_PTR data, const TypedKind &kind) {
    // Takes no lock of its own, so any locking around a call is up to the caller. With no table
    // and no list the message is not looked at.
    XutHash table = conn->*(kind.table);
    XutCbList all = conn->*(kind.all);
    if (table == nullptr && all == nullptr)
        return;
    CallLists(conn, TypeList(table, msg->type_num), all, data);
}

// The kinds whose lists the callback layer keeps per object.
XutCb CreateObject(Xconn conn, XutCbFunc function, X_PTR argument, X_INT4 number) {
    if (Null(conn, reinterpret_cast<const void *>(function)))
        return nullptr;
    XutCbType type = plex::conn::CbTypeEnsure(number);
    if (type == nullptr)
        return nullptr;
    ConnHold hold(conn);
    // The callback layer files the callback under the type and this connection, so the connection
    // needs no field for it.
    return XutCbTypeCbCreate(type, conn, function, argument);
}

XutCb LookupObject(Xconn conn, XutCbFunc function, X_PTR argument, X_INT4 number) {
    if (Null(conn, reinterpret_cast<const void *>(function)))
        return nullptr;
    // Looks without creating: a type not yet made means that nothing was registered, and the
    // caller gets X_ERR_NOT_FOUND.
    XutCbType type = plex::conn::CbTypeIfMade(number);
    if (type == nullptr)
        return NotFound();
    ConnHold hold(conn);
    return XutCbTypeCbLookup(type, conn, function, argument);
}

void CallObject(Xconn conn, X_INT4 number, X_PTR data) {
    // A kind without a made type has no callbacks, so the call returns quietly and sets no error.
    if (XutCbType type = plex::conn::CbTypeIfMade(number))
        XutCbTypeCall(type, conn, data);
}

// The kinds kept in one list of the connection.
XutCb CreateSingle(Xconn conn, XutCbFunc function, X_PTR argument, X_INT4 number,
                   XutCbList XconnStruct::*field, Lock lock) {
    if (Null(conn, reinterpret_cast<const void *>(function)))
        return nullptr;
    XutCbType type = plex::conn::CbTypeEnsure(number);
    if (type == nullptr)
        return nullptr;
    KindHold hold(conn, lock);
    // The list is made for the first callback and stored through the reference. These callbacks
    // get no change function, so the list stays even after it empties.
    XutCbList &list = conn->*field;
    if (list == nullptr && (list = XutCbListCreate(type, conn)) == nullptr)
        return nullptr;
    return XutCbListCbCreate(list, function, argument);
}

XutCb LookupSingle(Xconn conn, XutCbFunc function, X_PTR argument, X_INT4 number,
                   XutCbList XconnStruct::*field, Lock lock) {
    if (Null(conn, reinterpret_cast<const void *>(function)))
        return nullptr;
    if (plex::conn::CbTypeIfMade(number) == nullptr)
        return NotFound();
    KindHold hold(conn, lock);
    // A missing list and a callback missing from the list are different cases, and only the first
    // is answered here.
    XutCbList list = conn->*field;
    if (list == nullptr)
        return NotFound();
    return XutCbListCbLookup(list, function, argument);
}

} // namespace

namespace plex::conn {

XutCbType CbTypeIfMade(X_INT4 number) noexcept {
    int i = KindIndex(number);
    // The acquire load pairs with the release store in CbTypeEnsure, so whoever sees the type also
    // sees its flags set. An unknown number gives null without setting an error.
    return i < 0 ? nullptr : made[i].load(std::memory_order_acquire);
}

// Makes a kind's type at most once for the process. The first test avoids the mutex on the usual
// path; the second, under the mutex, catches a thread that finished the work while this one
// waited.
XutCbType CbTypeEnsure(X_INT4 number) noexcept {
    int i = KindIndex(number);
    if (i < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    if (XutCbType type = made[i].load(std::memory_order_acquire))
        return type;
    plex::ut::MutexHold hold(CbTypeMutex());
    // Relaxed order is enough because stores happen under the same mutex.
    if (XutCbType type = made[i].load(std::memory_order_relaxed))
        return type;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // The callback layer may already know this number, in which case its type is reused. A miss is
    // normal here, so the error it sets is undone.
    XutCbType type = XutCbTypeNumLookup(number);
    XutErrNumRestore(state);
    if (type == nullptr) {
        type = XutCbTypeCreate(number, kKinds[i].name);
        if (type == nullptr)
            return nullptr;
    }
    // The flags are set before the store below publishes the type; a thread on the fast path could
    // otherwise use it without them.
    XutCbTypeSetGlobFlag(type, 1);
    if (kKinds[i].local)
        XutCbTypeSetLocalFlag(type, 1);
    made[i].store(type, std::memory_order_release);
    return type;
}

// Finds the built-in failure callback by the same type, function and null argument that
// XconnSetGmdFailureProc registers it with. Not finding it is a normal answer, so the caller's
// error state is kept.
XutCb GmdFailureCbLookup(Xconn conn) noexcept {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutCb cb =
        XconnProcessCbLookup(conn, XmsgMtLookupByNum(-13), XconnCbConnProcessGmdFailure, nullptr);
    XutErrNumRestore(state);
    return cb;
}

} // namespace plex::conn

// Errors, connects and accepts

XutCb XconnErrorCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return CreateObject(conn, function, argument, plex::conn::kCbError);
}
XutCb XconnErrorCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return LookupObject(conn, function, argument, plex::conn::kCbError);
}
void XconnErrorCbCall(Xconn conn) {
    XutCbType type = plex::conn::CbTypeIfMade(plex::conn::kCbError);
    if (conn == nullptr || type == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    // The saved state serves two ends: it supplies the error data for the callbacks, and it is put
    // back afterwards so that nothing they do changes the error the caller goes on to report.
    XutErrNumSave(state);
    XconnErrorCbData data{nullptr, state[0], state[1], state[1], state[2], state[3]};
    XutCbTypeCall(type, conn, &data);
    XutErrNumRestore(state);
}

XutCb XconnConnectCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return CreateObject(conn, function, argument, plex::conn::kCbConnect);
}
XutCb XconnConnectCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return LookupObject(conn, function, argument, plex::conn::kCbConnect);
}
// The outcome and error number are passed on as given; the current error state is not consulted.
void XconnConnectCbCall(Xconn conn, X_INT4 outcome, X_INT4 err_num) {
    if (conn == nullptr)
        return;
    XconnConnectCbData data{nullptr, outcome, err_num};
    CallObject(conn, plex::conn::kCbConnect, &data);
}

XutCb XconnAcceptCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return CreateObject(conn, function, argument, plex::conn::kCbAccept);
}
XutCb XconnAcceptCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return LookupObject(conn, function, argument, plex::conn::kCbAccept);
}
// The callbacks run are those registered on conn, the connection that did the accepting. The new
// connection is only their data.
void XconnAcceptCbCall(Xconn conn, Xconn accepted) {
    if (conn == nullptr)
        return;
    XconnAcceptCbData data{nullptr, accepted};
    CallObject(conn, plex::conn::kCbAccept, &data);
}

// Message kinds, per type or for all types

XutCb XconnReadCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    // The typed kinds all follow this pattern: create and lookup pass a constant such as kRead,
    // and the call function must use the same one to reach the same lists.
    return CreateTyped(conn, mt, function, argument, kRead);
}
XutCb XconnReadCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return LookupTyped(conn, mt, function, argument, kRead);
}
void XconnReadCbCall(Xconn conn, Xmsg msg, X_INT4 packet_size) {
    if (conn == nullptr || msg == nullptr)
        return;
    XconnReadCbData data{nullptr, msg, packet_size};
    CallTyped(conn, msg, &data, kRead);
}

XutCb XconnWriteCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return CreateTyped(conn, mt, function, argument, kWrite);
}
XutCb XconnWriteCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return LookupTyped(conn, mt, function, argument, kWrite);
}
// Runs the callbacks for the message's own type together with those for all types, as CallTyped
// does for each kind here.
void XconnWriteCbCall(Xconn conn, Xmsg msg) {
    if (conn == nullptr || msg == nullptr)
        return;
    XconnWriteCbData data{nullptr, msg};
    CallTyped(conn, msg, &data, kWrite);
}

XutCb XconnQueueCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return CreateTyped(conn, mt, function, argument, kQueue);
}
XutCb XconnQueueCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return LookupTyped(conn, mt, function, argument, kQueue);
}
void XconnQueueCbCall(Xconn conn, Xmsg msg, X_INT4 inserted, X_INT4 position) {
    if (conn == nullptr || msg == nullptr)
        return;
    // The data structs live on the stack, so callbacks may use them only until they return.
    XconnQueueCbData data{nullptr, msg, inserted, position};
    CallTyped(conn, msg, &data, kQueue);
}

XutCb XconnEncryptCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return CreateTyped(conn, mt, function, argument, kEncrypt);
}
XutCb XconnEncryptCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return LookupTyped(conn, mt, function, argument, kEncrypt);
}
void XconnEncryptCbCall(Xconn conn, Xmsg msg) {
    if (conn == nullptr || msg == nullptr)
        return;
    XconnEncryptCbData data{nullptr, msg};
    CallTyped(conn, msg, &data, kEncrypt);
}

XutCb XconnDecryptCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return CreateTyped(conn, mt, function, argument, kDecrypt);
}
XutCb XconnDecryptCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return LookupTyped(conn, mt, function, argument, kDecrypt);
}
// The last argument is not used; callbacks get only the message.
void XconnDecryptCbCall(Xconn conn, Xmsg msg, X_INT4) {
    if (conn == nullptr || msg == nullptr)
        return;
    XconnDecryptCbData data{nullptr, msg};
    CallTyped(conn, msg, &data, kDecrypt);
}

// Packet bytes

XutCb XconnEncodeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return CreateObject(conn, function, argument, plex::conn::kCbEncode);
}
XutCb XconnEncodeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return LookupObject(conn, function, argument, plex::conn::kCbEncode);
}
void XconnEncodeCbCall(Xconn conn, X_PTR data, X_INT4 length, X_PTR *data_out, X_INT4 *length_out,
                       Xmsg msg) {
    XutCbType type = plex::conn::CbTypeIfMade(plex::conn::kCbEncode);
    // Leaving here does not write the two outputs, so a caller has to preset them to the original
    // bytes and length.
    if (conn == nullptr || type == nullptr)
        return;
    // The bytes and length go in twice: once as the input and once as the starting result. If no
    // callback replaces the result, the caller gets its own data back.
    XconnEncodeCbData call{nullptr, data, length, data, length, msg};
    XutCbTypeCall(type, conn, &call);
    if (data_out != nullptr)
        *data_out = call.data;
    if (length_out != nullptr)
        *length_out = call.length;
}

XutCb XconnDecodeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return CreateObject(conn, function, argument, plex::conn::kCbDecode);
}
XutCb XconnDecodeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return LookupObject(conn, function, argument, plex::conn::kCbDecode);
}
// Callbacks see the packet without its first 4 bytes, so length must be at least 4. For a packet
// of 100 they get 96. If they leave the data pointer alone the caller gets the whole packet and
// 100 back; if they supply a new buffer of 250, it gets that buffer and 250, with no leading 4
// bytes added.
void XconnDecodeCbCall(Xconn conn, X_PTR packet, X_INT4 length, X_PTR *data_out,
                       X_INT4 *length_out) {
    XutCbType type = plex::conn::CbTypeIfMade(plex::conn::kCbDecode);
    if (conn == nullptr || packet == nullptr || type == nullptr)
        return;
    X_PTR body = static_cast<X_UCHAR *>(packet) + 4;
    XconnDecodeCbData call{nullptr, body, length - 4, body, length - 4};
    XutCbTypeCall(type, conn, &call);
    // Only the pointer is compared. A callback that changes the length has to supply another
    // buffer too, or its length is ignored.
    bool unchanged = call.data == body;
    if (data_out != nullptr)
        *data_out = unchanged ? packet : call.data;
    if (length_out != nullptr)
        *length_out = unchanged ? length : call.length;
}

// Processing

XutCb XconnProcessCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return CreateTyped(conn, mt, function, argument, kProcess);
}
XutCb XconnProcessCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return LookupTyped(conn, mt, function, argument, kProcess);
}
XutCb XconnDefaultCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    // Default callbacks share the process type and lock but live in a list of their own, so
    // XconnProcessCbLookup does not find them.
    return CreateSingle(conn, function, argument, plex::conn::kCbProcess, &XconnStruct::default_cb,
                        Lock::kProcessWrite);
}
XutCb XconnDefaultCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return LookupSingle(conn, function, argument, plex::conn::kCbProcess, &XconnStruct::default_cb,
                        Lock::kProcessRead);
}
void XconnProcDefCbCall(Xconn conn, Xmsg msg) {
    if (conn == nullptr || msg == nullptr)
        return;
    XutCbList own = TypeList(conn->process_cb_table, msg->type_num);
    // Default callbacks stand in only when the message's type has none of its own. The callbacks
    // for all types run in both cases: a type with its own callback runs that plus the general
    // ones, and any other type runs the default plus the general ones.
    if (own == nullptr || ListEmpty(own))
        own = conn->default_cb;
    XconnProcessCbData data{nullptr, msg};
    CallLists(conn, own, conn->process_cb_all, &data);
}

// Write buffer changes

XutCb XconnWriteBufferChangeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return CreateSingle(conn, function, argument, plex::conn::kCbWriteBufferChange,
                        &XconnStruct::write_buffer_change_cb, Lock::kConn);
}
XutCb XconnWriteBufferChangeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return LookupSingle(conn, function, argument, plex::conn::kCbWriteBufferChange,
                        &XconnStruct::write_buffer_change_cb, Lock::kConn);
}
void XconnWriteBufferChangeCbCall(Xconn conn, Xmsg msg, X_INT4 flag) {
    // The list exists only after a creation that also made the type, so testing the list is
    // enough. The message is not tested and reaches the callbacks even if null.
    if (conn == nullptr || conn->write_buffer_change_cb == nullptr)
        return;
    XconnWriteBufferChangeCbData data{nullptr, msg, flag};
    XutCbListCall(conn->write_buffer_change_cb, conn, &data);
}
