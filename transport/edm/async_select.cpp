// The async-select wait driver: each manager waits on a hidden window of the window queue.
// Link drivers and raw sources have their readiness posted to it as window messages; the
// window procedure maps each back to the object registered under {message, check mode,
// handle} and marks it ready; a timer bounds the wait and a posted WM_APP ends it early.
// Also the event-select driver, which this platform does not have.
#include <plexcore/conn/edm.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "platform/window_queue.h"
#include "transport/edm/edm.h"
#include "transport/link/link.h"

namespace {

using namespace plex::conn;
namespace wq = plex::platform;

// Turns window messages into ready marks that a dispatcher can poll. Enable files an object in the
// hash table and asks its multiplex function to post to the manager's window; Block pulls messages
// until one marks an object, the timer fires or a wake-up arrives. IsObjectReady then reports the
// mark and mutes the object, and OnObjectDispatch clears the mark and asks for messages again. The
// state sits in the driver words of the manager and of the object. Block must be entered with the
// manager locked, since it releases that lock while it sleeps and holds it again whenever it
// returns.
constexpr std::uintptr_t kTimerId = 42;
constexpr X_UINT4 kSocketMessage = 0x7000;
constexpr X_UINT4 kNothingMessage = 0x7001;
constexpr X_UINT4 kSnaMessage = 0x7002;
// The masks are tested against the low 16 bits of lparam, in the order close, read, write.
constexpr std::intptr_t kCloseBit = 0x20;
constexpr std::intptr_t kReadBits = 0x09;
constexpr std::intptr_t kWriteBits = 0x12;

// A registration: the handle widened, so that an address fits; 16 bytes, no padding.
struct Key {
    // The fields add up to 4 + 4 + 8 bytes. SameKey compares raw memory, so a padding byte with a
    // stray value would make two equal keys differ.
    X_UINT4 message;
    X_INT4 check_mode;
    std::uintptr_t handle;
};
static_assert(sizeof(Key) == 16);

// The whole key goes into the hash: every socket has its own chain.
X_UINT4 HashKey(X_PTR key) {
    auto *k = static_cast<const Key *>(key);
    // The multiplication spreads neighbouring handles over 64 bits. The upper half is folded into
    // the lower one at the end, because the cast keeps just 32 bits and would otherwise drop most
    // of that spread.
    std::uint64_t h = (static_cast<std::uint64_t>(k->handle) * 0x9e3779b97f4a7c15ULL) ^
                      (static_cast<std::uint64_t>(k->message) << 1) ^
                      static_cast<std::uint64_t>(static_cast<X_UINT4>(k->check_mode));
    return static_cast<X_UINT4>(h ^ (h >> 32));
}

X_BOOL SameKey(X_PTR sought, X_PTR stored) {
    return std::memcmp(sought, stored, sizeof(Key)) == 0 ? TRUE : FALSE;
}

// The three words the manager keeps for its driver.
std::uintptr_t ReadyCount(Xedm edm) noexcept {
    // The count is stored in the pointer-sized word itself; nothing is allocated, and a null word
    // reads as zero.
    return reinterpret_cast<std::uintptr_t>(edm->driver_word[0]);
}
void SetReadyCount(Xedm edm, std::uintptr_t count) noexcept {
    edm->driver_word[0] = reinterpret_cast<X_PTR>(count);
}
// Returns a reference, so create and destroy assign the word through it.
void *&Window(Xedm edm) noexcept {
    return edm->driver_word[1];
}
XutHash Table(Xedm edm) noexcept {
    return static_cast<XutHash>(edm->driver_word[2]);
}
// The two words of an object: its registration key and its ready mark.
Key *KeyOf(XedmObject object) noexcept {
    // A null key means the object is not registered. Enable, FreeKey and OnObjectDispatch all rely
    // on that.
    return static_cast<Key *>(object->driver_word[0]);
}
void SetKey(XedmObject object, Key *key) noexcept {
    object->driver_word[0] = key;
}
bool Marked(XedmObject object) noexcept {
    return object->driver_word[1] != nullptr;
}
void SetMark(XedmObject object, bool on) noexcept {
    // The object's own address serves as a non-null flag; it is not followed anywhere here.
    object->driver_word[1] = on ? object : nullptr;
}

// What the object's readiness is posted for: a socket descriptor widened, a device address.
std::uintptr_t HandleOf(XedmObject object) noexcept {
    // A source's object points to an int descriptor. Going through intptr_t extends the sign, so
    // -1 becomes a word of all ones. The result must equal the wparam of the posted message, or
    // Mark will not find the entry.
    if (object->type == kTypeSource)
        return static_cast<std::uintptr_t>(
            static_cast<std::intptr_t>(*static_cast<int *>(object->object)));
    auto *link = static_cast<XipcLink>(object->object);
    // In mode 0 the device is a pointer to a descriptor, which is read; in the other modes the
    // device address itself is the handle.
    if (object->multiplex_mode == 0)
        return static_cast<std::uintptr_t>(
            static_cast<std::intptr_t>(*static_cast<int *>(link->device)));
    return reinterpret_cast<std::uintptr_t>(link->device);
}

void Mark(Xedm edm, X_UINT4 message, std::uintptr_t handle, X_INT4 check_mode) noexcept {
    Key key{message, check_mode, handle};
    XutHashBucket entry = XutHashLookupBucket(Table(edm), &key);
    // A message can arrive after its object was disabled and its key deleted. It is dropped
    // without raising the count, so Block keeps waiting.
    if (entry == nullptr)
        return;
    SetMark(static_cast<XedmObject>(XutHashBucketGetValue(entry)), true);
    // Counts marks made, not distinct objects: a second message for an object already marked
    // raises it again. Block just asks whether it is above zero.
    SetReadyCount(edm, ReadyCount(edm) + 1);
}

// Runs with the manager locked, inside its block.
std::intptr_t WindowProc(void *window, std::uint32_t message, std::uintptr_t wparam,
                         std::intptr_t lparam, void *user) {
    if (message == kSocketMessage || message == kSnaMessage) {
        auto *edm = static_cast<Xedm>(user);
        std::intptr_t events = lparam & 0xffff;
        // A close concerns both check modes, so whichever of the two objects is registered gets
        // told. With lparam 0x21 this branch wins over the read bits and marks modes 0 and 1; with
        // 0x01 just mode 0 is marked.
        if (events & kCloseBit) {
            Mark(edm, message, wparam, 0);
            Mark(edm, message, wparam, 1);
        } else if (events & kReadBits) {
            Mark(edm, message, wparam, 0);
        } else if (events & kWriteBits) {
            Mark(edm, message, wparam, 1);
        }
        return 1;
    }
    // Consumed without a mark: Block sees a count of zero and goes on waiting.
    if (message == kNothingMessage)
        return 1;
    return wq::WindowDefaultProc(window, message, wparam, lparam);
}

// The timer's milliseconds: the timeout truncated, saturating.
std::uint64_t TimerMs(X_REAL8 timeout) noexcept {
    X_REAL8 ms = timeout * 1000.0;
    // Written as a negation so that NaN also lands here, as every comparison with NaN is false. A
    // negative timeout gives 0 too, for example -0.5.
    if (!(ms >= 0.0))
        return 0;
    // This is the largest double below 2 to the power 64. Converting anything from that power
    // upwards would be undefined, so large values saturate first. Below it the cast truncates:
    // 0.0019 seconds is 1.9 ms and becomes 1.
    if (ms >= 18446744073709549568.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(ms);
}

X_INT4 FreeKey(X_PTR key, X_PTR value, X_PTR) {
    auto *object = static_cast<XedmObject>(value);
    // The object may outlive the table, so its pointer to the key is cleared before the key is
    // freed. A later disable then finds no key and returns at once.
    if (KeyOf(object) == key)
        SetKey(object, nullptr);
    X_FREE(key);
    return 0;
}

// Shared body of the event-select entry points: sets the unsupported error and returns FALSE.
X_BOOL NoEventSelect() noexcept {
    return Fail(X_ERR_UNSUPPORTED, FALSE);
}

} // namespace

// The driver words are written last, after both the window and the table exist. On failure the
// function undoes its own work, because XedmCreate then frees the record without calling the
// driver's destroy.
X_BOOL XedmAsyncSelectCreate(Xedm edm) {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    void *window;
    {
        plex::ut::ProcessLock lock;
        window = wq::WindowCreate(WindowProc, edm);
    }
    if (window == nullptr) {
        XutErrNumSetOs(errno);
        return FALSE;
    }
    // The table gets its hash and comparison from HashKey and SameKey, so the keys handed to it
    // must stay allocated while they are stored.
    XutHash table = XutHashCreate(4, HashKey, SameKey);
    if (table == nullptr) {
        wq::WindowDestroy(window);
        return plex::core::OutOfMemory(FALSE);
    }
    SetReadyCount(edm, 0);
    Window(edm) = window;
    edm->driver_word[2] = table;
    return TRUE;
}

X_BOOL XedmAsyncSelectBlock(Xedm edm, X_REAL8 timeout, X_INT4 *flags) {
    if (edm == nullptr || flags == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    void *window = Window(edm);
    // A timeout of exactly -1.0 means wait without limit. Other negative values still set a timer,
    // of 0 ms.
    bool timer = timeout != -1.0;
    // Without its timer the block could wait for ever: it fails instead.
    if (timer && !wq::WindowSetTimer(window, kTimerId, TimerMs(timeout))) {
        XutErrNumSetOs(errno);
        return FALSE;
    }
    // Reset while the lock is still held, so the count covers just the messages dispatched in this
    // block. The lock is then released so that other threads can use the manager during the wait.
    SetReadyCount(edm, 0);
    EdmUnlock(edm);
    for (;;) {
        wq::WindowMessage message{};
        int got = wq::WindowGet(window, &message);
        if (got == 0) {
            if (timer)
                wq::WindowKillTimer(window, kTimerId);
            XutExit(0);
        }
        if (got < 0) {
            // errno is copied before locking and killing the timer, as either call could overwrite
            // it.
            int error = errno;
            EdmLock(edm);
            if (timer)
                wq::WindowKillTimer(window, kTimerId);
            XutErrNumSetOs(error);
            return FALSE;
        }
        // The timer message is taken here and not dispatched. The check on the id lets a timer
        // with another id go to the window procedure instead.
        if (timer && message.message == wq::kWmTimer && message.wparam == kTimerId) {
            *flags |= X_EDM_BLOCK_TIMED_OUT;
            break;
        }
        if (message.message == wq::kWmApp) {
            *flags |= X_EDM_BLOCK_WOKEN;
            break;
        }
        // WindowProc changes the marks, the table lookup and the count, so dispatch runs under the
        // lock and the count is read before it is released. If nothing was marked, the loop
        // continues with the same timer, so unrelated messages do not restart it.
        EdmLock(edm);
        wq::WindowDispatch(window, message);
        std::uintptr_t ready = ReadyCount(edm);
        EdmUnlock(edm);
        if (ready > 0) {
            *flags |= X_EDM_BLOCK_READY;
            break;
        }
    }
    EdmLock(edm);
    if (timer)
        wq::WindowKillTimer(window, kTimerId);
    return TRUE;
}

X_BOOL XedmAsyncSelectWakeUp(Xedm edm) {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    // Takes no lock itself; the message reaches Block through the window's queue.
    if (!wq::WindowPost(Window(edm), wq::kWmApp, 0, 0)) {
        XutErrNumSetOs(errno);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XedmAsyncSelectEnable(Xedm edm, XedmObject object, X_BOOL enable) {
    if (edm == nullptr || object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    if (!IsIo(object))
        return TRUE;
    // Registration is limited to the owning thread; objects that are not links or sources have
    // already returned TRUE, having nothing to register.
    if (!IsOwner(edm))
        return Fail(X_ERR_UNSUPPORTED, FALSE);
    XutHash table = Table(edm);
    if (!enable) {
        Key *key = KeyOf(object);
        if (key == nullptr)
            return TRUE;
        // Posting is turned off first, while the object is still registered.
        XedmObjectCallSetMultiplexFunc(object, object->check_mode, Window(edm), FALSE,
                                       object->window_message);
        // The table matches keys by content, so the entry removed may belong to another object.
        // That holder's key is then freed and cleared as well, since the table no longer refers to
        // it.
        auto *holder = static_cast<XedmObject>(XutHashDelete(table, key));
        if (holder != nullptr && holder != object && KeyOf(holder) != nullptr) {
            X_FREE(KeyOf(holder));
            SetKey(holder, nullptr);
        }
        X_FREE(key);
        SetKey(object, nullptr);
        return TRUE;
    }
    if (object->set_multiplex == nullptr)
        return Fail(X_ERR_UNSUPPORTED, FALSE);
    if (KeyOf(object) != nullptr) // registered already: only asked again
        return XedmObjectCallSetMultiplexFunc(object, object->check_mode, Window(edm), TRUE,
                                              object->window_message);
    Key wanted{object->window_message, object->check_mode, HandleOf(object)};
    // One object per handle and check mode: a second would never be told of its readiness.
    if (XutHashLookupBucket(table, &wanted) != nullptr)
        return Fail(X_ERR_ALREADY_EXISTS, FALSE);
    // The lookup can use a key on the stack, but the table keeps the pointer, so the stored key
    // needs its own allocation.
    auto *key = static_cast<Key *>(X_MALLOC(sizeof(Key)));
    if (key == nullptr)
        return plex::core::OutOfMemory(FALSE);
    *key = wanted;
    if (!XutHashInsert(table, key, object)) {
        X_FREE(key);
        return plex::core::OutOfMemory(FALSE);
    }
    X_BOOL result = XedmObjectCallSetMultiplexFunc(object, object->check_mode, Window(edm), TRUE,
                                                   object->window_message);
    if (!result) {
        // The entry leaves the table before its key is freed, because the table compares through
        // that key. The object's key word was never set, so a later enable starts afresh.
        XutHashDelete(table, key);
        X_FREE(key);
        return FALSE;
    }
    SetKey(object, key);
    return result;
}

// Leaves the mark in place, so repeated calls keep answering TRUE until OnObjectDispatch clears
// it.
X_BOOL XedmAsyncSelectIsObjectReady(Xedm edm, XedmObject object) {
    if (edm == nullptr || object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    if (!Marked(object))
        return FALSE;
    // Muted until its dispatch: the callback may leave the condition in place.
    XedmObjectCallSetMultiplexFunc(object, object->check_mode, Window(edm), FALSE,
                                   object->window_message);
    return TRUE;
}

X_BOOL XedmAsyncSelectOnObjectDispatch(Xedm edm, XedmObject object) {
    if (edm == nullptr || object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    if (!Marked(object))
        return TRUE;
    SetMark(object, false);
    // A callback may have disabled the object, which clears its key. Such an object must stay
    // muted, so posting resumes just for those still registered.
    if (KeyOf(object) != nullptr)
        XedmObjectCallSetMultiplexFunc(object, object->check_mode, Window(edm), TRUE,
                                       object->window_message);
    return TRUE;
}

// Checks its argument and prints nothing.
X_BOOL XedmAsyncSelectPrint(Xedm edm, XedmPrintFunc) {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    return TRUE;
}

X_BOOL XedmAsyncSelectDestroy(Xedm edm) {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    if (XutHash table = Table(edm)) {
        // Frees each stored key through FreeKey. The word is then cleared, so a second call skips
        // the table.
        XutHashDestroy(table, FreeKey, nullptr);
        edm->driver_word[2] = nullptr;
    }
    void *window = Window(edm);
    if (window == nullptr)
        return TRUE;
    // On failure the window word is kept, so destroy can be called again and will retry just the
    // window.
    if (!wq::WindowDestroy(window)) {
        XutErrNumSetOs(errno);
        return FALSE;
    }
    Window(edm) = nullptr;
    return TRUE;
}

// The event-select functions share one answer and ignore their arguments, so choosing this driver
// fails at create.
X_BOOL XedmEventSelectCreate(Xedm) {
    return NoEventSelect();
}
X_BOOL XedmEventSelectDestroy(Xedm) {
    return NoEventSelect();
}
X_BOOL XedmEventSelectWakeUp(Xedm) {
    return NoEventSelect();
}
X_BOOL XedmEventSelectBlock(Xedm, X_REAL8, X_INT4 *) {
    return NoEventSelect();
}
X_BOOL XedmEventSelectEnable(Xedm, XedmObject, X_BOOL) {
    return NoEventSelect();
}
X_BOOL XedmEventSelectIsObjectReady(Xedm, XedmObject) {
    return NoEventSelect();
}
X_BOOL XedmEventSelectOnObjectDispatch(Xedm, XedmObject) {
    return NoEventSelect();
}
X_BOOL XedmEventSelectPrint(Xedm, XedmPrintFunc) {
    return NoEventSelect();
}
