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

#include "foundation/config/option.h"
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
// The calling thread's pool once the key holds it: one load instead of a key lookup per
// message. Cleared with the pool at the end of the thread.
thread_local Pool *thread_pool = nullptr;

// A new record carries room for both data buffers of a message up to this size behind
// itself, so that a small message costs one allocation; larger ones get buffers of their
// own. The room starts at kTailOffset, aligned as the allocator aligns.
constexpr X_INT8 kMaxTail = 16384;
constexpr size_t kTailOffset = (sizeof(XmsgStruct) + 15) & ~static_cast<size_t>(15);

X_INT8 Round8(X_INT4 size) {
    return (static_cast<X_INT8>(size) + 7) & ~7LL;
}

X_UCHAR *Tail(Xmsg msg) {
    return reinterpret_cast<X_UCHAR *>(msg) + kTailOffset;
}

// An option's value clamped to the 32-bit range before it is truncated; fallback for an
// option without a value.
X_INT4 Clamped(XutOption opt, X_INT4 fallback) {
    X_REAL8 value = 0.0;
    if (opt == nullptr || !XutOptionGetNum(opt, &value) || std::isnan(value))
        return fallback;
    if (value <= static_cast<X_REAL8>(INT_MIN))
        return INT_MIN;
    if (value >= static_cast<X_REAL8>(INT_MAX))
        return INT_MAX;
    return static_cast<X_INT4>(value);
}

// One of the three options, whose value a change callback keeps in step, so that a create
// or destroy reads a word instead of looking the option up.
struct CachedOption {
    const char *name;
    X_INT4 fallback;
    std::atomic<X_INT4> value;
    // 0 not bound yet (the option was missing, or memory was refused), 1 bound, 2 a
    // thread is binding it.
    std::atomic<int> state;
};

CachedOption opt_pool_size{"_msg_pool_max_size", 10, {10}, {0}};
CachedOption opt_pool_msg_size{"_msg_pool_max_msg_size", 10000, {10000}, {0}};
CachedOption opt_priority{"default_msg_priority", 0, {0}, {0}};

void ApplyOption(X_PTR option, X_PTR /*call_data*/, X_PTR arg) {
    auto *cached = static_cast<CachedOption *>(arg);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    cached->value.store(Clamped(static_cast<XutOption>(option), cached->fallback),
                        std::memory_order_relaxed);
    XutErrNumRestore(state);
}

// Binds the option on first use. While the option is missing every call looks for it
// again, and reads it without binding while another thread binds.
[[gnu::noinline]] X_INT4 OptionIntSlow(CachedOption *cached) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    X_INT4 result;
    int expected = 0;
    if (cached->state.compare_exchange_strong(expected, 2, std::memory_order_acq_rel)) {
        plex::ut::BindResult bound = plex::ut::BindOption(cached->name, ApplyOption, cached);
        if (bound == plex::ut::BindResult::kBound) {
            result = cached->value.load(std::memory_order_relaxed);
            cached->state.store(1, std::memory_order_release);
        } else {
            result = Clamped(XutOptionLookup(cached->name), cached->fallback);
            cached->state.store(0, std::memory_order_release);
        }
    } else {
        result = Clamped(XutOptionLookup(cached->name), cached->fallback);
    }
    XutErrNumRestore(state);
    return result;
}

inline X_INT4 OptionInt(CachedOption *cached) {
    if (cached->state.load(std::memory_order_acquire) == 1)
        return cached->value.load(std::memory_order_relaxed);
    return OptionIntSlow(cached);
}

X_INT4 PoolSize() {
    return OptionInt(&opt_pool_size);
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
    if (thread_pool == pool)
        thread_pool = nullptr;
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
    if (thread_pool != nullptr)
        return thread_pool;
    X_PTR value = nullptr;
    XutTsdGetValue(pool_key, &value);
    if (value != nullptr)
        return thread_pool = static_cast<Pool *>(value);
    Pool *pool = NewPool(slots);
    if (pool == nullptr)
        return nullptr;
    // The thread-end hook that frees the pool hangs off the library record.
    XutGetLibTsdValue();
    if (XutTsdSetValue(pool_key, pool))
        thread_pool = pool;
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

// Whether a buffer's memory is its slot in the record's tail.
bool InTail(Xmsg msg, const XutBufRec *buf) {
    auto at = reinterpret_cast<uintptr_t>(buf->data);
    auto tail = reinterpret_cast<uintptr_t>(Tail(msg));
    return buf->data != nullptr && at >= tail && at < tail + static_cast<uintptr_t>(msg->tail_size);
}

// Gives a data buffer room for size bytes, empty. Memory of its own that is large enough
// is kept, its slot in the tail counting as its own; else the slot when size fits it,
// marked as memory the buffer must neither grow in place nor free; else new memory of
// exactly that size. slot_size 0: the tail is not to be used.
bool PlaceBuf(Xmsg msg, XutBufRec *buf, X_UCHAR *slot, X_INT4 slot_size, X_INT4 size) {
    const bool in_tail = InTail(msg, buf);
    if (in_tail && slot_size > 0 && buf->allocated_size >= size) {
        buf->read_position = 0;
        buf->size = 0;
        return true;
    }
    const bool owned = !buf->is_static && buf->data != nullptr && buf->allocated_size >= size;
    if (owned || size > slot_size || size == 0) {
        if (in_tail) {
            // Not to be freed, nor kept: the slot is too small.
            buf->data = nullptr;
            buf->allocated_size = 0;
        }
        return ResetBuf(buf, size);
    }
    FreeBufMemory(buf);
    buf->data = slot;
    buf->allocated_size = size;
    buf->is_static = 1;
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
    X_INT4 tail_size = msg->tail_size;
    X_INT4 tail_split = msg->tail_split;
    X_INT4 tail_ext = msg->tail_ext;
    plex::msg::Zero(msg, sizeof *msg);
    msg->tail_size = tail_size;
    msg->tail_split = tail_split;
    msg->tail_ext = tail_ext;
    msg->header_ext_buf = ext;
    msg->field_data_buf = fields;
    msg->variable_data_buf = var;
    msg->int_format = int_format;
    msg->real_format = real_format;
    msg->magic = X_MSG_MAGIC;
    msg->header_version = kHeaderVersion;
    msg->type_num = type_num;
    msg->ref_count = 1;
    msg->priority = static_cast<X_INT2>(OptionInt(&opt_priority));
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

namespace {

// A record from the pool or new, with its buffers. A new one carries its data buffers in
// its tail when tail_ok and they are small.
Xmsg Alloc(X_INT4 type_num, X_INT4 field_size, X_INT4 var_size, X_INT4 ext_size, bool tail_ok) {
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
        // The descriptors first, then the variable data, then the header extension, each
        // 8-byte aligned.
        const X_INT8 need = Round8(field_size) + Round8(var_size) + Round8(ext_size);
        const X_INT8 tail = tail_ok && need <= kMaxTail ? need : 0;
        msg = static_cast<Xmsg>(X_MALLOC(kTailOffset + static_cast<size_t>(tail)));
        if (msg == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return nullptr;
        }
        plex::msg::Zero(msg, sizeof *msg);
        msg->tail_size = static_cast<X_INT4>(tail);
        if (tail > 0) {
            msg->tail_split = static_cast<X_INT4>(Round8(field_size));
            msg->tail_ext = static_cast<X_INT4>(Round8(field_size) + Round8(var_size));
        }
        msg->int_format = static_cast<X_UCHAR>(XutGetIntFormat());
        msg->real_format = static_cast<X_UCHAR>(XutGetRealFormat());
    }
    const X_INT4 field_slot = tail_ok ? msg->tail_split : 0;
    const X_INT4 var_slot = tail_ok ? msg->tail_ext - msg->tail_split : 0;
    const X_INT4 ext_slot = tail_ok ? msg->tail_size - msg->tail_ext : 0;
    if (!PlaceBuf(msg, &msg->header_ext_buf, Tail(msg) + msg->tail_ext, ext_slot, ext_size) ||
        !PlaceBuf(msg, &msg->variable_data_buf, Tail(msg) + msg->tail_split, var_slot, var_size) ||
        !PlaceBuf(msg, &msg->field_data_buf, Tail(msg), field_slot, field_size)) {
        FreeRecord(msg);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    SetDefaults(msg, type_num);
    return msg;
}

} // namespace

Xmsg plex::msg::AllocWithTail(X_INT4 type_num, X_INT4 field_size, X_INT4 var_size,
                              X_INT4 ext_size) noexcept {
    return Alloc(type_num, field_size, var_size, ext_size, true);
}

bool plex::msg::OwnTailBuf(Xmsg msg, XutBufRec *buf) noexcept {
    if (!InTail(msg, buf))
        return true;
    X_INT4 keep = buf->allocated_size > 0 ? buf->allocated_size : 1;
    auto *owned = static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(keep)));
    if (owned == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    if (buf->size > 0)
        std::memcpy(owned, buf->data, static_cast<size_t>(buf->size));
    buf->data = owned;
    buf->allocated_size = keep;
    buf->is_static = 0;
    return true;
}

Xmsg XmsgAllocInternal(X_INT4 type_num, X_INT4 field_size, X_INT4 var_size, X_INT4 ext_size) {
    return Alloc(type_num, field_size, var_size, ext_size, false);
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
    // Most messages hold none of these: the frees are skipped for them.
    for (char *text : {msg->sender, msg->sender_server, msg->dest, msg->app, msg->message_id,
                       msg->correlation_id, msg->reply_to})
        if (text != nullptr)
            X_FREE(text);
    plex::msg::FreeStrList(msg->dest_server_list, msg->num_dest_servers);
    plex::msg::FreeStrList(msg->scope_list, msg->num_scopes);
    plex::msg::FreeStrList(msg->dest_client_list, msg->num_dest_clients);
    if (msg->group_dest_id_list != nullptr)
        X_FREE(msg->group_dest_id_list);
    if (msg->names != nullptr || msg->name_at != nullptr)
        XmsgNamesTableDestroy(msg);
    if (msg->ref_mutex != nullptr)
        XutMutexDestroy(msg->ref_mutex);
    msg->ref_mutex = nullptr;
    plex::msg::FreeRetired(msg);
    msg->magic = 0;

    X_INT4 slots = PoolSize();
    X_INT8 used = static_cast<X_INT8>(msg->variable_data_buf.size) + msg->field_data_buf.size;
    if (slots > 0 && used <= OptionInt(&opt_pool_msg_size)) {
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
