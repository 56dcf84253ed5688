// The connection record: the layer's set-up and thread switch, creation, reference
// counting, the connection lock and tear-down.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"
#include "transport/conn/init_names.h"

namespace {

// Builds and tears down connection records and holds the state the layer shares across the
// process. XconnInit runs once, on the first creation at the latest, and makes the shared mutexes
// and reads the options; XconnInitThreads has to come before the first connection, because locks
// are given to a record only at creation. XconnCreate allocates a zeroed record and lets Fill
// populate it, and both a failed Fill and the last XconnDestroy end in FreeRecord, which relies on
// unmade fields being NULL. The read lock is taken before the write lock, and the reference count
// has a lock of its own.
std::atomic<bool> initialised{false};
std::atomic<bool> thread_mode{false};
std::atomic<bool> conns_exist{false};
XutOption opt_auto_ack = nullptr;
XutOption opt_auto_ack_policy = nullptr;
XutMutex ack_msg_mutex = nullptr;
XutMutex cb_type_mutex = nullptr;
XutMutex gmd_dir_mutex = nullptr;
std::atomic<X_INT4> max_packet_size{268435456};

// An option's handle, looked up again while it is missing.
XutOption Option(XutOption *handle, const char *name) {
    // A handle that was found is kept and not looked up again. The error state is saved around the
    // lookup so that a missing option leaves no trace in the caller's error number.
    if (*handle == nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        *handle = XutOptionLookup(name);
        XutErrNumRestore(state);
    }
    return *handle;
}

// The trace's options, bound at creation and unbound at tear-down.
const char *const kTraceLevelOptions[] = {"trace_level", "_trace_level_conn"};
const char *const kTraceFileOptions[] = {"trace_file", "_trace_file_conn"};

// An option's number clamped into [low, high] before truncation; fallback while the
// option is missing or holds no number.
X_INT4 OptionInt(const char *name, X_INT4 fallback, X_INT4 low, X_INT4 high) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOption opt = XutOptionLookup(name);
    X_REAL8 value = 0.0;
    // NaN has to be rejected here, since it would fail both range comparisons below and reach the
    // integer cast, which is undefined for it.
    bool known = opt != nullptr && XutOptionGetNum(opt, &value) && !std::isnan(value);
    XutErrNumRestore(state);
    if (!known)
        return fallback;
    // Comparing as reals first keeps out-of-range numbers away from the cast. With a range of 1 to
    // 100, 250.0 gives 100, -3.0 gives 1 and 7.9 is cut to 7.
    if (value <= static_cast<X_REAL8>(low))
        return low;
    if (value >= static_cast<X_REAL8>(high))
        return high;
    return static_cast<X_INT4>(value);
}

// Works like OptionInt but without a range, so a caller gets whatever number the option holds,
// negative or infinite values included.
X_REAL8 OptionReal(const char *name, X_REAL8 fallback) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOption opt = XutOptionLookup(name);
    X_REAL8 value = 0.0;
    bool known = opt != nullptr && XutOptionGetNum(opt, &value) && !std::isnan(value);
    XutErrNumRestore(state);
    return known ? value : fallback;
}

// ZBSODSNO read as a decimal number (0 when it is none), keeping its low 32 bits.
X_UINT4 SodStart() {
    const char *text = std::getenv("ZBSODSNO");
    if (text == nullptr)
        return 0;
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    // Only text with no leading number gives 0 here; trailing characters are ignored, so "12abc"
    // reads as 12.
    if (end == text)
        return 0;
    // Going through the unsigned type makes the wrap well defined: 4294967297 becomes 1 and -1
    // becomes 4294967295.
    return static_cast<X_UINT4>(static_cast<unsigned long long>(value));
}

// Hash destroy callback for the callback tables, whose values are callback lists owned by the
// table.
X_INT4 FreeListValue(X_PTR, X_PTR value, X_PTR) {
    XutCbListDestroy(static_cast<XutCbList>(value));
    return 0;
}

X_INT4 FreeFilter(X_PTR, X_PTR value, X_PTR) {
    X_FREE(value);
    return 0;
}

// Takes the address of the field so that it can be reset to NULL after the lists and the table are
// gone. A table that was never made is skipped.
void DestroyTable(XutHash *table) {
    if (*table != nullptr)
        XutHashDestroy(*table, FreeListValue, nullptr);
    *table = nullptr;
}

void DestroyList(XutCbList *list) {
    if (*list != nullptr)
        XutCbListDestroy(*list);
    *list = nullptr;
}

void FreeText(char **text) {
    if (*text != nullptr)
        X_FREE(*text);
    *text = nullptr;
}

// Releases every write buffer and the free list (freeing them all), and closes both lists.
void FreeWriteBuffers(Xconn conn) {
    if (conn->wbufs != nullptr) {
        // WbufRelease unlinks each node, which is what moves this loop forward. It may park the
        // node on the free list rather than free it, so the free list has to be emptied after this
        // loop and not before.
        while (auto *node = static_cast<XconnWbufNode *>(XutDqFirst(conn->wbufs)))
            plex::conn::WbufRelease(conn, node, true);
        XutDqClose(&conn->wbufs);
    }
    conn->write_size.store(0, std::memory_order_relaxed);
    if (conn->free_list != nullptr) {
        // With a maximum of 0 the list can never be shorter than its maximum, so WbufRelease frees
        // each popped node. Left at 10, it would put the node straight back and the loop would not
        // end.
        conn->free_list_max = 0;
        while (auto *node = static_cast<XconnWbufNode *>(XutDqPop(conn->free_list))) {
            conn->free_list_len--;
            plex::conn::WbufRelease(conn, node, false);
        }
        XutDqClose(&conn->free_list);
    }
}

// Everything the record holds, in tear-down order; also undoes a creation that stopped
// part-way (every field not made yet is NULL).
void FreeRecord(Xconn conn) {
    FreeText(&conn->name);
    if (conn->link != nullptr) {
        // The block mode has to be set while the link still exists. Fill starts blocking_close at
        // 1, and CheckWrite drops it to 0 after a write timeout.
        XipcLinkSetBlockMode(conn->link, conn->blocking_close);
        XipcLinkDestroy(conn->link);
        conn->link = nullptr;
    }
    // A static buffer does not belong to the record, so only its description is wiped below.
    if (!conn->read_buf.is_static && conn->read_buf.data != nullptr)
        X_FREE(conn->read_buf.data);
    std::memset(&conn->read_buf, 0, sizeof conn->read_buf);
    FreeWriteBuffers(conn);
    FreeText(&conn->unique_subject);
    FreeText(&conn->node);
    FreeText(&conn->user);
    FreeText(&conn->arch);
    FreeText(&conn->gmd_dir_name);
    plex::conn::GmdNameRelease(conn);
    FreeText(&conn->gmd_base_name);
    if (conn->spool != nullptr)
        XconnSpoolDestroy(conn->spool);
    conn->spool = nullptr;
    if (conn->gmd_hsn != nullptr)
        XconnHsnDestroy(conn->gmd_hsn);
    conn->gmd_hsn = nullptr;
    if (conn->ack_list != nullptr) {
        // The lock is keyed on the address of the field, not on the list, so it can still be
        // released after the list has been closed.
        XutResourceLock(&conn->ack_list);
        // The list is circular and its head is a sentinel, so the walk stops on coming back to the
        // head and an empty list is skipped.
        for (XutDqNode *n = conn->ack_list->right; n != conn->ack_list; n = n->right) {
            auto *ack = reinterpret_cast<XconnAck *>(n);
            FreeText(&ack->sender);
            // A message can outlive its acknowledgement record. Clearing the pointer keeps a later
            // destroy of that message from following it into memory that is gone, and this also
            // covers the queued messages destroyed further down.
            if (ack->msg != nullptr)
                plex::msg::SetConnAck(ack->msg, nullptr);
        }
        XutDqClose(&conn->ack_list);
        XutResourceUnlock(&conn->ack_list);
    }
    if (conn->sod_hsn != nullptr)
        XconnHsnDestroy(conn->sod_hsn);
    conn->sod_hsn = nullptr;
    while (conn->queue.head != nullptr) {
        auto msg = static_cast<Xmsg>(XutPqPop(&conn->queue));
        if (msg != nullptr)
            XconnMsgDestroy(msg);
    }
    XutPqClose(&conn->queue);
    // Spare nodes carry no message by now, so only the nodes themselves are freed. The next
    // pointer is read before its node goes.
    while (XutPqNode *node = conn->spare_nodes) {
        conn->spare_nodes = node->next;
        X_FREE(node);
    }
    conn->num_spare_nodes = 0;
    // Callbacks of these five kinds are registered under a type with the connection as the object,
    // not in the tables and lists below. CbTypeIfMade avoids creating a type merely to find
    // nothing registered in it.
    for (X_INT4 kind : {plex::conn::kCbError, plex::conn::kCbAccept, plex::conn::kCbEncode,
                        plex::conn::kCbDecode, plex::conn::kCbConnect})
        if (XutCbType type = plex::conn::CbTypeIfMade(kind))
            XutCbObjClear(type, conn);
    DestroyTable(&conn->read_cb_table);
    DestroyList(&conn->read_cb_all);
    DestroyTable(&conn->write_cb_table);
    DestroyList(&conn->write_cb_all);
    DestroyTable(&conn->encrypt_cb_table);
    DestroyList(&conn->encrypt_cb_all);
    DestroyTable(&conn->decrypt_cb_table);
    DestroyList(&conn->decrypt_cb_all);
    DestroyTable(&conn->process_cb_table);
    DestroyList(&conn->process_cb_all);
    DestroyList(&conn->default_cb);
    DestroyTable(&conn->queue_cb_table);
    DestroyList(&conn->queue_cb_all);
    DestroyList(&conn->write_buffer_change_cb);
    if (conn->msg_traffic != nullptr)
        X_FREE(conn->msg_traffic);
    conn->msg_traffic = nullptr;
    // The reverse table's values are the keys the forward table owns.
    if (conn->out_name_to_num != nullptr)
        XutHashDestroyFreeKey(conn->out_name_to_num);
    if (conn->out_num_to_name != nullptr)
        XutHashDestroy(conn->out_num_to_name, nullptr, nullptr);
    if (conn->in_num_to_name != nullptr)
        XutHashDestroyFreeValue(conn->in_num_to_name);
    if (conn->filter_table != nullptr)
        XutHashDestroy(conn->filter_table, FreeFilter, nullptr);
    if (conn->trace != nullptr) {
        // Unbinding comes before the release, so that no option is left bound to a trace that has
        // gone. It runs for each name, whether or not the bind succeeded at creation.
        for (const char *name : kTraceLevelOptions)
            XutTraceLevelOptionUnbind(conn->trace, name);
        for (const char *name : kTraceFileOptions)
            XutTraceFileOptionUnbind(conn->trace, name);
        XutTraceRelease(&conn->trace);
    }
}

// Checks each lock separately because creation may have stopped after making only some of them.
// XconnDestroy and XconnCreate release the locks before calling this.
void FreeLocks(Xconn conn) {
    if (conn->read_lock != nullptr)
        XutMutexDestroy(conn->read_lock);
    if (conn->write_lock != nullptr)
        XutMutexDestroy(conn->write_lock);
    if (conn->process_lock != nullptr)
        XutRwMutexDestroy(conn->process_lock);
    if (conn->ref_lock != nullptr)
        XutMutexDestroy(conn->ref_lock);
}

// Steps 3 to 10 of creation on a record that holds its locks; false with the error.
bool Fill(Xconn conn) {
    // A false return leaves the record part-built, and the caller has to pass it to FreeRecord.
    // Some failures set no error here, which is why XconnCreate supplies X_ERR_NO_MEMORY when it
    // finds none.
    conn->name = plex::core::CopyN("<NO NAME>", 9);
    if (conn->name == nullptr)
        return false;
    conn->auto_flush_size = 8192;
    conn->keep_alive_block_mode = 1;
    // The read buffer is twice the read size and at most 2^30 bytes.
    conn->read_size = OptionInt("_conn_read_size_init", 8192, 1, 1 << 29);
    // Cannot overflow, since the read size is capped at 2^29. The default of 8192 gives a buffer
    // of 16384 bytes.
    X_INT4 max = 2 * conn->read_size;
    conn->read_buf.data = static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(max)));
    if (conn->read_buf.data == nullptr)
        return plex::core::OutOfMemory(false);
    conn->read_buf.allocated_size = max;
    if (!XutDqOpen(&conn->wbufs) || !XutDqOpen(&conn->free_list))
        return plex::core::OutOfMemory(false);
    conn->write_buf_initial = OptionInt("_conn_write_buf_initial", 8192, 1, 1 << 30);
    conn->write_buf_max = OptionInt("_conn_write_buf_max", 100000, 0, INT_MAX);
    conn->free_list_max = OptionInt("_conn_write_freelist_max", 10, 0, INT_MAX);
    conn->write_scaling = OptionReal("_conn_write_scaling", 0.5);
    conn->protocol_version = 78;
    conn->peer_int_format = -1;
    conn->peer_real_format = -1;
    conn->peer_char_format = 65535;
    conn->unique_subject = plex::core::CopyN("<NO UNIQUE_SUBJECT>", 19);
    conn->node = plex::core::CopyN("<NO NODE>", 9);
    conn->user = plex::core::CopyN("<NO USER>", 9);
    conn->arch = plex::core::CopyN("<NO ARCH>", 9);
    conn->pid = -1;
    conn->sod_seq_num = SodStart();
    conn->gmd_base_name = plex::core::CopyN("<NO GMD>", 8);
    // The copies are checked together because FreeText skips the NULL ones and frees the rest.
    if (conn->unique_subject == nullptr || conn->node == nullptr || conn->user == nullptr ||
        conn->arch == nullptr || conn->gmd_base_name == nullptr)
        return false;
    conn->auto_gmd = 1;
    if (!XutDqOpen(&conn->ack_list))
        return plex::core::OutOfMemory(false);
    conn->auto_sod = 1;
    conn->ref_count = 1; // the registrations below look at it
    XmsgMt keep_alive = XmsgMtLookupByNum(-19);
    XmsgMt gmd_failure = XmsgMtLookupByNum(-13);
    if (keep_alive == nullptr || gmd_failure == nullptr ||
        XconnProcessCbCreate(conn, keep_alive, XconnCbConnProcessKeepAliveCall, nullptr) ==
            nullptr ||
        XconnProcessCbCreate(conn, gmd_failure, XconnCbConnProcessGmdFailure, nullptr) == nullptr)
        return false;
    conn->out_name_to_num = XutHashCreateStri(4);
    conn->out_num_to_name = XutHashCreateInt(4);
    conn->in_num_to_name = XutHashCreateInt(4);
    if (conn->out_name_to_num == nullptr || conn->out_num_to_name == nullptr ||
        conn->in_num_to_name == nullptr)
        return plex::core::OutOfMemory(false);
    // These are borrowed pointers: the three hashes stay owned by their own fields, and the
    // subject count is shared by address, so updates made through either side are seen by both.
    conn->hdr_tables = {conn->in_num_to_name, conn->out_name_to_num, conn->out_num_to_name,
                        &conn->out_subject_count};
    conn->blocking_close = 1;
    conn->msg_traffic = static_cast<XconnTraffic *>(X_CALLOC(sizeof(XconnTraffic)));
    if (conn->msg_traffic == nullptr)
        return plex::core::OutOfMemory(false);
    conn->trace = XutTraceCreateWithCatalog("conn", nullptr, 0, "CONN.NoName");
    if (conn->trace == nullptr)
        return false;
    // An option that is missing leaves the trace unbound from it; refused memory fails.
    for (const char *name : kTraceLevelOptions)
        if (!XutTraceLevelOptionBind(conn->trace, name) && XutErrNumGet() == X_ERR_NO_MEMORY)
            return false;
    for (const char *name : kTraceFileOptions)
        if (!XutTraceFileOptionBind(conn->trace, name) && XutErrNumGet() == X_ERR_NO_MEMORY)
            return false;
    return true;
}

} // namespace

namespace plex::conn {

bool ThreadMode() noexcept {
    // Pairs with the release store at the end of XconnInitThreads, so a thread that sees true also
    // sees the set-up done before it.
    return thread_mode.load(std::memory_order_acquire);
}

XutMutex CbTypeMutex() noexcept {
    return cb_type_mutex;
}

XutMutex GmdDirMutex() noexcept {
    return gmd_dir_mutex;
}

XutMutex AckMsgMutex() noexcept {
    return ack_msg_mutex;
}

X_INT4 MaxPacketSize() noexcept {
    return max_packet_size.load(std::memory_order_relaxed);
}

bool AutoAck() noexcept {
    XutOption opt = Option(&opt_auto_ack, "ipc_gmd_auto_ack");
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    X_INT4 value = TRUE;
    // Assigned again because a failed read might have changed the value. A missing or unreadable
    // option therefore means yes.
    if (opt == nullptr || !XutOptionGetBool(opt, &value))
        value = TRUE;
    XutErrNumRestore(state);
    return value != FALSE;
}

bool AckAtFirstDestroy() noexcept {
    XutOption opt = Option(&opt_auto_ack_policy, "ipc_gmd_auto_ack_policy");
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    X_STR value = nullptr;
    // First destroy is the default: a missing option, a failed read and a NULL value all count as
    // "first_destroy", and only some other text gives false.
    bool first = opt == nullptr || !XutOptionGetEnum(opt, &value) || value == nullptr ||
                 XutStrCmpi(value, "first_destroy") == 0;
    XutErrNumRestore(state);
    return first;
}

} // namespace plex::conn

X_BOOL XconnInit(void) {
    // The fast path takes no lock. Its acquire load pairs with the release store below, which
    // comes after the mutexes are in place, so a caller seeing true can use them.
    if (initialised.load(std::memory_order_acquire))
        return TRUE;
    plex::ut::ProcessLock hold;
    // Another thread may have finished the set-up while this one waited for the process lock.
    if (initialised.load(std::memory_order_relaxed))
        return TRUE;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutTraceLevelOptionCreate("_trace_level_conn");
    XutTraceFileOptionCreate("_trace_file_conn");
    opt_auto_ack = XutOptionLookup("ipc_gmd_auto_ack");
    opt_auto_ack_policy = XutOptionLookup("ipc_gmd_auto_ack_policy");
    // A peer's packet may not be longer than this.
    max_packet_size.store(OptionInt("_conn_max_packet_size", 268435456, 40, 0x7ffffff8) & ~7,
                          std::memory_order_relaxed);
    XutErrNumRestore(state);
    XutMutex ack = XutMutexCreateFast(0);
    XutMutex cb = XutMutexCreateFast(0);
    XutMutex gmd = XutMutexCreateFast(0);
    // Nothing has been published yet, so after destroying the mutexes that were made a later call
    // can start afresh.
    if (ack == nullptr || cb == nullptr || gmd == nullptr) {
        for (XutMutex m : {ack, cb, gmd})
            if (m != nullptr)
                XutMutexDestroy(m);
        return plex::core::OutOfMemory(FALSE);
    }
    // A received message destroyed with XmsgDestroy drops its acknowledgement record too.
    plex::msg::SetConnAckHook(plex::conn::AckUnlink);
    ack_msg_mutex = ack;
    cb_type_mutex = cb;
    gmd_dir_mutex = gmd;
    initialised.store(true, std::memory_order_release);
    return TRUE;
}

X_BOOL XconnInitThreads(void) {
    if (thread_mode.load(std::memory_order_acquire))
        return TRUE;
    // A connection made earlier has NULL locks and could not be shared between threads. The flag
    // is never reset, so destroying all connections does not make the switch possible again.
    if (conns_exist.load(std::memory_order_acquire)) {
        XutFatalError("Trying to initialize threads AFTER creating one or more connections\n");
        XutErrNumSet(X_ERR_INVALID_STATE);
        return FALSE;
    }
    XutInitThreads();
    XmsgInitThreads();
    if (!XconnLogInitThreads() || !XipcLinkInitThreads())
        return FALSE;
    // These callback types are made before the switch is published. If one fails, thread_mode
    // stays false and the call can be repeated.
    for (X_INT4 kind :
         {plex::conn::kCbRead, plex::conn::kCbWrite, plex::conn::kCbProcess, plex::conn::kCbQueue,
          plex::conn::kCbWriteBufferChange, plex::conn::kCbEncrypt, plex::conn::kCbDecrypt})
        if (plex::conn::CbTypeEnsure(kind) == nullptr)
            return FALSE;
    thread_mode.store(true, std::memory_order_release);
    return TRUE;
}

Xconn XconnCreate(void) {
    if (!XconnInit())
        return nullptr;
    auto conn = static_cast<Xconn>(X_CALLOC(sizeof(XconnStruct)));
    if (conn == nullptr)
        return plex::core::OutOfMemory(nullptr);
    // The record comes from X_CALLOC as plain zero bytes, so the atomics have to be constructed in
    // place before use.
    new (&conn->write_size) std::atomic<X_INT4>(0);
    new (&conn->send_queued) std::atomic<X_INT4>(0);
    new (&conn->input_closed) std::atomic<X_INT4>(0);
    new (&conn->spool_installed) std::atomic<X_INT4>(0);
    if (plex::conn::ThreadMode()) {
        // The read and write locks are held from their creation until the XconnUnlock after Fill.
        // Without thread mode all the locks stay NULL and the lock calls pass over them.
        conn->read_lock = XutMutexCreateEx(1);
        conn->write_lock = XutMutexCreateEx(1);
        conn->process_lock = XutRwMutexCreate(0, 2);
        conn->ref_lock = XutMutexCreateFast(0);
        if (conn->read_lock == nullptr || conn->write_lock == nullptr ||
            conn->process_lock == nullptr || conn->ref_lock == nullptr) {
            FreeLocks(conn);
            X_FREE(conn);
            return plex::core::OutOfMemory(nullptr);
        }
    }
    if (!Fill(conn)) {
        // The clean-up may overwrite the error that explains the failure, so it is saved first and
        // put back once the record is freed.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        conn->ref_count = 0;
        FreeRecord(conn);
        XconnUnlock(conn);
        FreeLocks(conn);
        X_FREE(conn);
        XutErrNumRestore(state);
        if (XutErrNumGet() == X_ERR_NONE)
            XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    XconnUnlock(conn);
    conns_exist.store(true, std::memory_order_release);
    return conn;
}

// Ownership of the link passes in with the call, so a failed creation destroys it and the caller
// has nothing to clean up.
Xconn plex::conn::AdoptLink(XipcLink link) noexcept {
    if (link == nullptr)
        return nullptr;
    Xconn conn = XconnCreate();
    if (conn == nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XipcLinkDestroy(link);
        XutErrNumRestore(state);
        return nullptr;
    }
    XconnSetLink(conn, link);
    return conn;
}

// The caller must already hold a reference, because the lock protecting the count lives in the
// record itself. Each call needs a matching XconnDestroy.
void XconnAddref(Xconn conn) {
    if (conn == nullptr)
        return;
    plex::ut::MutexHold hold(conn->ref_lock);
    conn->ref_count++;
}

X_BOOL XconnDestroy(Xconn conn) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    {
        // The braces end the hold before FreeLocks destroys this same lock. A count of 2 drops to
        // 1 and returns; a count of 1 drops to 0 and goes on to the tear-down.
        plex::ut::MutexHold hold(conn->ref_lock);
        if (--conn->ref_count >= 1)
            return TRUE;
    }
    // The last reference: nobody else may reach the record any more.
    XconnLock(conn);
    if (conn->process_lock != nullptr)
        XutRwMutexWriteLock(conn->process_lock);
    FreeRecord(conn);
    if (conn->process_lock != nullptr)
        XutRwMutexUnlock(conn->process_lock);
    // The locks live outside FreeRecord's work so that they can guard it; they have to be released
    // before FreeLocks destroys them.
    XconnUnlock(conn);
    FreeLocks(conn);
    conn->write_size.~atomic();
    conn->send_queued.~atomic();
    conn->input_closed.~atomic();
    X_FREE(conn);
    return TRUE;
}

X_BOOL XconnRelease(Xconn *conn) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A NULL connection behind the pointer gets its X_ERR_NULL_POINTER from XconnDestroy.
    return XconnDestroy(*conn);
}

X_BOOL XconnLock(Xconn conn) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The read lock comes first. Code needing both has to keep this order, or two threads could
    // each hold one lock and wait for the other.
    if (conn->read_lock != nullptr && !XutMutexLock(conn->read_lock, -1.0))
        return FALSE;
    if (conn->write_lock != nullptr && !XutMutexLock(conn->write_lock, -1.0)) {
        // Gives the read lock back, so a failed call leaves neither lock held.
        XutMutexUnlock(conn->read_lock);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XconnUnlock(Xconn conn) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Releases in the reverse order of XconnLock. XconnCreate also relies on this to let go of the
    // locks a new record starts with.
    if (conn->write_lock != nullptr)
        XutMutexUnlock(conn->write_lock);
    if (conn->read_lock != nullptr)
        XutMutexUnlock(conn->read_lock);
    return TRUE;
}
