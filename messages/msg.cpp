// The message object: allocation through per-thread pools of destroyed records, creation
// from a message type, reference counts and destruction, and the layer's thread switch.
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/sync/tsd.h"
#include "messages/msg.h"
#include "messages/mt.h"

namespace plex::msg {
std::atomic<int> thread_mode{0};
} // namespace plex::msg

namespace {

constexpr X_UINT2 kHeaderVersion = 78;
constexpr X_INT2 kMaxRefCount = 32767;

// A thread's (or, before the switch, the process's) stack of destroyed records.
struct Pool {
    XutDq records;
    X_INT4 free_slots;
};

Pool *process_pool = nullptr;
XutTsdKey pool_key = XUT_TSD_KEY_INVALID;

// The three options, looked up once and read at each use.
// Any thread may be the first to find one; the handles never change afterwards.
std::atomic<XutOption> opt_pool_size{nullptr};
std::atomic<XutOption> opt_pool_msg_size{nullptr};
std::atomic<XutOption> opt_priority{nullptr};

// An option's value clamped to the 32-bit range before it is truncated; fallback while the
// option does not exist.
X_INT4 OptionInt(std::atomic<XutOption> *cached, const char *name, X_INT4 fallback) {
    XutOption opt = cached->load(std::memory_order_acquire);
    if (opt == nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        opt = XutOptionLookup(name);
        XutErrNumRestore(state);
        if (opt != nullptr)
            cached->store(opt, std::memory_order_release);
    }
    X_REAL8 value = 0.0;
    if (opt == nullptr || !XutOptionGetNum(opt, &value) || std::isnan(value))
        return fallback;
    if (value <= static_cast<X_REAL8>(INT_MIN))
        return INT_MIN;
    if (value >= static_cast<X_REAL8>(INT_MAX))
        return INT_MAX;
    return static_cast<X_INT4>(value);
}

X_INT4 PoolSize() {
    return OptionInt(&opt_pool_size, "_msg_pool_max_size", 10);
}

// Frees a buffer's memory when the buffer owns it.
void FreeBufMemory(XutBufRec *buf) noexcept {
    if (!buf->is_static && buf->data != nullptr)
        X_FREE(buf->data);
    buf->data = nullptr;
    buf->allocated_size = 0;
}

// A record leaving a pool for good: its buffers and itself. Calls nothing that needs the
// thread's library record: it may run at the very end of a thread.
void FreeRecord(Xmsg msg) noexcept {
    plex::msg::FreeRetired(msg);
    FreeBufMemory(&msg->header_ext_buf);
    FreeBufMemory(&msg->field_data_buf);
    FreeBufMemory(&msg->variable_data_buf);
    X_FREE(msg);
}

void DestroyPool(X_PTR value) {
    auto *pool = static_cast<Pool *>(value);
    if (pool == nullptr)
        return;
    // Whichever end of the thread comes first takes the pool.
    X_PTR current = nullptr;
    if (pool_key != XUT_TSD_KEY_INVALID && XutTsdGetValue(pool_key, &current) && current == pool)
        XutTsdSetValue(pool_key, nullptr);
    while (X_PTR record = XutDqPop(pool->records))
        FreeRecord(reinterpret_cast<Xmsg>(static_cast<XutDqNode *>(record)));
    X_FREE(pool->records);
    X_FREE(pool);
}

Pool *NewPool(X_INT4 slots) {
    auto *pool = static_cast<Pool *>(X_CALLOC(sizeof(Pool)));
    if (pool == nullptr)
        return nullptr;
    if (!XutDqOpen(&pool->records)) {
        X_FREE(pool);
        return nullptr;
    }
    pool->free_slots = slots;
    return pool;
}

// The calling thread's pool, made with the given number of slots when it has none; NULL
// when memory is refused.
Pool *GetPool(X_INT4 slots) {
    if (!plex::msg::ThreadMode()) {
        if (process_pool == nullptr)
            process_pool = NewPool(slots);
        return process_pool;
    }
    X_PTR value = nullptr;
    XutTsdGetValue(pool_key, &value);
    if (value != nullptr)
        return static_cast<Pool *>(value);
    Pool *pool = NewPool(slots);
    if (pool == nullptr)
        return nullptr;
    // The thread-end hook that frees the pool hangs off the library record.
    XutGetLibTsdValue();
    XutTsdSetValue(pool_key, pool);
    return pool;
}

// Gives a buffer room for size bytes, empty: an owned buffer that is large enough is kept,
// any other gets new memory of exactly that size.
bool ResetBuf(XutBufRec *buf, X_INT4 size) {
    if (buf->is_static || buf->allocated_size < size || buf->data == nullptr) {
        FreeBufMemory(buf);
        buf->is_static = 0;
        if (size > 0) {
            buf->data = static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(size)));
            if (buf->data == nullptr)
                return false;
            buf->allocated_size = size;
        }
    }
    buf->read_position = 0;
    buf->size = 0;
    return true;
}

// Sets every header item of a record to its default, keeping its buffers and formats.
void SetDefaults(Xmsg msg, X_INT4 type_num) {
    XutBufRec ext = msg->header_ext_buf;
    XutBufRec fields = msg->field_data_buf;
    XutBufRec var = msg->variable_data_buf;
    X_UCHAR int_format = msg->int_format;
    X_UCHAR real_format = msg->real_format;
    std::memset(msg, 0, sizeof *msg);
    msg->header_ext_buf = ext;
    msg->field_data_buf = fields;
    msg->variable_data_buf = var;
    msg->int_format = int_format;
    msg->real_format = real_format;
    msg->magic = X_MSG_MAGIC;
    msg->header_version = kHeaderVersion;
    msg->type_num = type_num;
    msg->ref_count = 1;
    msg->priority = static_cast<X_INT2>(OptionInt(&opt_priority, "default_msg_priority", 0));
    msg->delivery_timeout = X_MSG_DELIVERY_TIMEOUT_UNKNOWN;
    msg->char_format = XutGetCharFormat();
}

} // namespace

namespace plex::msg {

bool Invalid(Xmsg msg) noexcept {
    if (msg == nullptr)
        XutErrNumSet(X_ERR_NULL_POINTER);
    else if (msg->magic != X_MSG_MAGIC)
        XutErrNumSet(X_ERR_MSG_INVALID);
    else
        XutErrNumSet(X_ERR_READ_ONLY);
    return false;
}

char *CopyStr(const char *text) noexcept {
    if (text == nullptr)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(X_MALLOC(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

void FreeStrList(char **list, X_INT4 count) noexcept {
    if (list == nullptr)
        return;
    for (X_INT4 i = 0; i < count; i++)
        if (list[i] != nullptr)
            X_FREE(list[i]);
    X_FREE(list);
}

} // namespace plex::msg

X_BOOL XmsgInitThreads(void) {
    if (plex::msg::ThreadMode())
        return TRUE;
    XutInitThreads();
    XmsgMtInitThreadSafe();
    // The type-table mutex exists now; holding it makes the rest happen once.
    plex::msg::MutexHold hold(plex::msg::TypeTableMutex());
    if (plex::msg::ThreadMode())
        return TRUE;
    if (pool_key == XUT_TSD_KEY_INVALID) {
        XutTsdKey key = XUT_TSD_KEY_INVALID;
        if (XutTsdKeyCreate(&key, DestroyPool)) {
            plex::ut::TsdRunAtThreadEnd(key);
            pool_key = key;
        }
    }
    plex::msg::thread_mode.store(1, std::memory_order_release);
    return TRUE;
}

Xmsg XmsgAllocInternal(X_INT4 type_num, X_INT4 field_size, X_INT4 var_size, X_INT4 ext_size) {
    if (field_size < 0 || var_size < 0 || ext_size < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    X_INT4 slots = PoolSize();
    Pool *pool = slots >= 1 ? GetPool(slots) : nullptr;
    Xmsg msg = nullptr;
    if (pool != nullptr) {
        if (X_PTR record = XutDqPop(pool->records)) {
            msg = reinterpret_cast<Xmsg>(static_cast<XutDqNode *>(record));
            pool->free_slots++;
        }
    }
    if (msg == nullptr) {
        msg = static_cast<Xmsg>(X_CALLOC(sizeof(XmsgStruct)));
        if (msg == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return nullptr;
        }
        msg->int_format = static_cast<X_UCHAR>(XutGetIntFormat());
        msg->real_format = static_cast<X_UCHAR>(XutGetRealFormat());
    }
    if (!ResetBuf(&msg->header_ext_buf, ext_size) || !ResetBuf(&msg->variable_data_buf, var_size) ||
        !ResetBuf(&msg->field_data_buf, field_size)) {
        FreeRecord(msg);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    SetDefaults(msg, type_num);
    return msg;
}

Xmsg XmsgCreate(XmsgMt mt) {
    if (mt == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    Xmsg msg = XmsgAllocInternal(mt->num, 1024, 1024, 128);
    if (msg == nullptr)
        return nullptr;
    if (mt->priority_known)
        msg->priority = static_cast<X_INT2>(mt->priority);
    msg->delivery_mode = static_cast<int8_t>(mt->delivery_mode);
    msg->compression = mt->compression;
    msg->lb_mode = mt->lb_mode;
    msg->header_encode = mt->header_encode;
    msg->delivery_timeout = mt->delivery_timeout;
    msg->user_prop = mt->user_prop;
    msg->local_delivery = mt->local_delivery;
    return msg;
}

X_BOOL XmsgProtectRefCount(Xmsg msg, X_INT4 on) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    if (on != 0 && on != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (on == 1) {
        if (msg->ref_mutex == nullptr && plex::msg::ThreadMode()) {
            msg->ref_mutex = XutMutexCreateFast(0);
            if (msg->ref_mutex == nullptr) {
                XutErrNumSet(X_ERR_NO_MEMORY);
                return FALSE;
            }
        }
    } else if (msg->ref_mutex != nullptr) {
        XutMutexDestroy(msg->ref_mutex);
        msg->ref_mutex = nullptr;
    }
    return TRUE;
}

namespace {
XutMutex RefLock(Xmsg msg) {
    return plex::msg::ThreadMode() ? msg->ref_mutex : nullptr;
}
} // namespace

X_BOOL XmsgIncrRefCount(Xmsg msg) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    plex::msg::MutexHold hold(RefLock(msg));
    // The count is 16 bits wide: a holder more than it can count is refused.
    if (msg->ref_count >= kMaxRefCount) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }
    msg->ref_count++;
    return TRUE;
}

X_BOOL XmsgGetRefCount(Xmsg msg, X_INT2 *count) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::msg::MutexHold hold(RefLock(msg));
    *count = msg->ref_count;
    return TRUE;
}

namespace {
std::atomic<plex::msg::ConnAckHook> conn_ack_hook{nullptr};
} // namespace

void plex::msg::SetConnAckHook(ConnAckHook hook) noexcept {
    conn_ack_hook.store(hook, std::memory_order_release);
}

X_BOOL XmsgDestroy(Xmsg msg) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    {
        plex::msg::MutexHold hold(RefLock(msg));
        if (--msg->ref_count > 0)
            return TRUE;
    }
    if (msg->conn_ack != nullptr) {
        if (auto hook = conn_ack_hook.load(std::memory_order_acquire))
            hook(msg);
        msg->conn_ack = nullptr;
    }
    if (msg->fragmented)
        XmsgDestroyFragRangeInternal(msg, 0, msg->num_fields);
    msg->num_fields = 0;
    X_FREE(msg->sender);
    X_FREE(msg->sender_server);
    X_FREE(msg->dest);
    X_FREE(msg->app);
    X_FREE(msg->message_id);
    X_FREE(msg->correlation_id);
    X_FREE(msg->reply_to);
    plex::msg::FreeStrList(msg->dest_server_list, msg->num_dest_servers);
    plex::msg::FreeStrList(msg->scope_list, msg->num_scopes);
    plex::msg::FreeStrList(msg->dest_client_list, msg->num_dest_clients);
    if (msg->group_dest_id_list != nullptr)
        X_FREE(msg->group_dest_id_list);
    XmsgNamesTableDestroy(msg);
    if (msg->ref_mutex != nullptr)
        XutMutexDestroy(msg->ref_mutex);
    msg->ref_mutex = nullptr;
    plex::msg::FreeRetired(msg);
    msg->magic = 0;

    X_INT4 slots = PoolSize();
    X_INT8 used = static_cast<X_INT8>(msg->variable_data_buf.size) + msg->field_data_buf.size;
    if (slots > 0 && used <= OptionInt(&opt_pool_msg_size, "_msg_pool_max_msg_size", 10000)) {
        Pool *pool = GetPool(slots);
        if (pool != nullptr && pool->free_slots > 0) {
            XutDqRightInsert(&msg->pool_links, pool->records);
            pool->free_slots--;
            return TRUE;
        }
    }
    FreeRecord(msg);
    return TRUE;
}
