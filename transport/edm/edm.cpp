// The event dispatch manager record: creation with its wait driver, destruction, the
// lock, the name, statistics, user property and printing, and the layer's thread switch.
#include <plexcore/conn/edm.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/time.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "transport/edm/edm.h"

namespace {

using namespace plex::conn;

// Builds the manager record in stages and takes it apart again. XedmCreate runs each stage only if
// the earlier ones worked, so FreeRecord can undo a record that is partly filled, and the wait
// driver is started last, once the record is complete. XedmDestroy works the other way: driver,
// listed objects, ready array and heap under the lock, then the record with its mutex. Managers
// made before XedmInitThreads have no mutex or owner, so their locking does nothing and any thread
// passes the owner check. The accessors hold the lock while they read or write a field.
std::atomic<bool> edm_thread_mode{false};
std::atomic<bool> edm_options_made{false};
// Read once per XedmCreate, which copies the table into the manager; a change affects just
// managers made later.
std::atomic<const XedmWaitDriver *> test_driver{nullptr};

const XedmWaitDriver kAsyncSelectDriver = {
    XedmAsyncSelectCreate, XedmAsyncSelectBlock,         XedmAsyncSelectWakeUp,
    XedmAsyncSelectEnable, XedmAsyncSelectIsObjectReady, XedmAsyncSelectOnObjectDispatch,
    XedmAsyncSelectPrint,  XedmAsyncSelectDestroy,
};

constexpr const char kLevelOption[] = "_trace_level_edm";
constexpr const char kFileOption[] = "_trace_file_edm";

// An empty list is a sentinel linked to itself. The walks below stop when they come back to it, so
// a zeroed node would not do.
void InitList(XutDqNode *sentinel) noexcept {
    sentinel->left = sentinel->right = sentinel;
}

// "EDM." and the name, of any length.
char *TraceName(const char *name) noexcept {
    size_t length = std::strlen(name);
    // Five extra bytes: four for the prefix and one for the terminator. For the name "a" that is 6
    // bytes, and the second copy takes length + 1 bytes to bring the terminator along.
    auto *text = static_cast<char *>(X_MALLOC(length + 5));
    if (text == nullptr)
        return nullptr;
    std::memcpy(text, "EDM.", 4);
    std::memcpy(text + 4, name, length + 1);
    return text;
}

// Frees what a create made so far (every field may still be empty).
void FreeRecord(Xedm edm) noexcept {
    if (edm->heap != nullptr)
        XutFHeapDestroy(edm->heap);
    if (edm->trace != nullptr) {
        // Both options are unbound while the trace still exists, also when a create failed before
        // or between the two binds.
        XutTraceLevelOptionUnbind(edm->trace, kLevelOption);
        XutTraceFileOptionUnbind(edm->trace, kFileOption);
        XutTraceRelease(&edm->trace);
    }
    X_FREE(edm->stats);
    X_FREE(edm->driver);
    if (edm->ready != nullptr)
        XutPtrAryDestroy(edm->ready, nullptr, nullptr);
    if (edm->mutex != nullptr)
        XutMutexDestroy(edm->mutex);
    X_FREE(edm->name);
    X_FREE(edm);
}

// Walks the whole list, as no count is kept.
X_INT4 CountOf(const XutDqNode *list) noexcept {
    X_INT4 n = 0;
    for (const XutDqNode *node = list->right; node != list; node = node->right)
        ++n;
    return n;
}

// The heading is used as a format and must hold one %lu for the count.
void PrintList(XutDqNode *list, const char *heading, XedmPrintFunc print) {
    print(heading, static_cast<unsigned long>(CountOf(list)));
    print("objects:\n");
    long index = 0;
    for (XutDqNode *n = list->right; n != list; n = n->right) {
        print("object[%ld]:\n", index++);
        XedmObjectPrint(ObjectOf(n), print);
    }
}

} // namespace

// The acquire load pairs with the release store in XedmInitThreads: a thread that sees true also
// sees the work done before the switch.
bool plex::conn::EdmThreadMode() noexcept {
    return edm_thread_mode.load(std::memory_order_acquire);
}

void plex::conn::SetWaitDriverForTests(const XedmWaitDriver *driver) noexcept {
    test_driver.store(driver);
}

X_BOOL XedmInit(void) {
    if (edm_options_made.load(std::memory_order_acquire))
        return TRUE;
    plex::ut::ProcessLock lock;
    // Checked again under the lock, since another thread may have made the options between the
    // first check and here. Relaxed order is enough because the lock already orders the two.
    if (edm_options_made.load(std::memory_order_relaxed))
        return TRUE;
    X_INT4 state[X_ERR_STATE_WORDS];
    // Whatever error the lookups and creates leave behind is put back to the caller's earlier
    // state, since the function returns TRUE in any case.
    XutErrNumSave(state);
    if (XutOptionLookup(kLevelOption) == nullptr)
        XutTraceLevelOptionCreate(kLevelOption);
    if (XutOptionLookup(kFileOption) == nullptr)
        XutTraceFileOptionCreate(kFileOption);
    XutErrNumRestore(state);
    edm_options_made.store(true, std::memory_order_release);
    return TRUE;
}

X_BOOL XedmInitThreads(void) {
    if (edm_thread_mode.load(std::memory_order_acquire))
        return TRUE;
    XedmInit();
    XutInitThreads();
    XipcLinkInitThreads();
    // Set after the lower layers are switched, so a thread that finds it true can return at once.
    // Managers that exist already are not changed.
    edm_thread_mode.store(true, std::memory_order_release);
    return TRUE;
}

Xedm XedmCreate(X_CONST_STR name) {
    XedmInit();
    auto *edm = static_cast<Xedm>(X_CALLOC(sizeof(XedmStruct)));
    if (edm == nullptr)
        return plex::core::OutOfMemory<Xedm>(nullptr);
    // The calloc left the links null, so the sentinels must be set before anything walks the
    // lists.
    InitList(&edm->io_list);
    InitList(&edm->timeout_list);
    InitList(&edm->event_list);
    edm->name = XutStrDup(name != nullptr ? name : "NoName");
    bool made = edm->name != nullptr;
    // The creating thread becomes the owner, and its id is what IsOwner compares. Without thread
    // mode the mutex stays null and EdmLock skips it.
    if (made && EdmThreadMode()) {
        edm->has_owner = true;
        edm->owner_id = pthread_self();
        edm->owner = XutThreadSelf();
        edm->mutex = XutMutexCreateFast(0);
        made = edm->mutex != nullptr;
    }
    if (made)
        made = (edm->ready = XutPtrAryCreate(4)) != nullptr;
    if (made) {
        edm->driver = static_cast<XedmWaitDriver *>(X_MALLOC(sizeof(XedmWaitDriver)));
        made = edm->driver != nullptr;
    }
    if (made) {
        // The table is copied into the manager's own allocation, which FreeRecord frees; the
        // static table and the test's table are left alone.
        const XedmWaitDriver *driver = test_driver.load();
        *edm->driver = driver != nullptr ? *driver : kAsyncSelectDriver;
        edm->stats = static_cast<XedmStats *>(X_CALLOC(sizeof(XedmStats)));
        made = edm->stats != nullptr;
    }
    if (made) {
        edm->stats->create_time = XutGetWallTime();
        char *trace_name = TraceName(edm->name);
        made = trace_name != nullptr;
        if (made) {
            edm->trace = XutTraceCreate(trace_name, nullptr, 0, nullptr);
            X_FREE(trace_name);
            made = edm->trace != nullptr;
        }
    }
    if (made) {
        // A bind fails only when its option's callback cannot be made.
        made = XutTraceLevelOptionBind(edm->trace, kLevelOption) &&
               XutTraceFileOptionBind(edm->trace, kFileOption) &&
               (edm->heap = XutFHeapCreate(reinterpret_cast<XutFHeapCompareFunc>(1))) != nullptr;
    }
    // A failure in any stage up to here is reported as out of memory, including a mutex or trace
    // that could not be made.
    if (!made) {
        FreeRecord(edm);
        return plex::core::OutOfMemory<Xedm>(nullptr);
    }
    // Without its window no block of the manager could ever succeed.
    if (!edm->driver->create(edm)) {
        // Here the driver has set its own error. It is saved because freeing the record could
        // overwrite it, and the caller should see why the create failed.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        FreeRecord(edm);
        XutErrNumRestore(state);
        return nullptr;
    }
    return edm;
}

X_BOOL XedmDestroy(Xedm edm) {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    if (!IsOwner(edm))
        return Fail(X_ERR_UNSUPPORTED, FALSE);
    {
        // The inner scope ends before FreeRecord, so the mutex is released before it is destroyed.
        // The early return for a running dispatch releases it as well.
        EdmHold hold(edm);
        // A callback of this manager is running: its dispatcher still holds the object.
        if (edm->dispatching > 0)
            return Fail(X_ERR_OBJECT_IN_USE, FALSE);
        // The driver goes first: its window takes every registration with it.
        edm->driver->destroy(edm);
        // Each turn takes the first node afresh, because DestroyListed frees the object and its
        // links with it. Saving a next pointer is thus not needed, but each call must unlink its
        // node or the loop would not end.
        for (XutDqNode *list : {&edm->io_list, &edm->timeout_list, &edm->event_list}) {
            while (list->right != list)
                DestroyListed(edm, ObjectOf(list->right));
        }
        XutPtrAryDestroy(edm->ready, nullptr, nullptr);
        // Cleared so that FreeRecord does not destroy the array a second time; the heap pointer is
        // cleared for the same reason.
        edm->ready = nullptr;
        XutFHeapDestroy(edm->heap);
        edm->heap = nullptr;
    }
    FreeRecord(edm);
    return TRUE;
}

// Succeeds without locking anything when the manager has no mutex.
X_BOOL XedmLock(Xedm edm) {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    EdmLock(edm);
    return TRUE;
}

X_BOOL XedmUnlock(Xedm edm) {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    EdmUnlock(edm);
    return TRUE;
}

// Hands out the manager's own string, not a copy. It is valid until the manager is destroyed and
// must not be freed by the caller.
X_BOOL XedmGetName(Xedm edm, X_CONST_STR *name) {
    if (edm == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    EdmHold hold(edm);
    *name = edm->name;
    return TRUE;
}

// Copies the whole record under the lock, so the caller gets one consistent snapshot.
X_BOOL XedmGetStats(Xedm edm, XedmStats *stats) {
    if (edm == nullptr || stats == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    EdmHold hold(edm);
    *stats = *edm->stats;
    return TRUE;
}

// Stores the pointer as given; destroying the manager neither frees nor follows it.
X_BOOL XedmSetUserProp(Xedm edm, X_PTR value) {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    EdmHold hold(edm);
    edm->user_prop = value;
    return TRUE;
}

X_BOOL XedmGetUserProp(Xedm edm, X_PTR *value) {
    if (edm == nullptr || value == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    EdmHold hold(edm);
    *value = edm->user_prop;
    return TRUE;
}

X_BOOL XedmPrint(Xedm edm, XedmPrintFunc print) {
    if (edm == nullptr || print == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state); // another thread's object prints are refused
    {
        // The print function is called with the manager locked throughout, so the lists and the
        // ready array cannot change under the walk by threads that take the lock.
        EdmHold hold(edm);
        print("name: <%s>\n", edm->name);
        print("user prop = %lx.\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(edm->user_prop)));
        PrintList(&edm->io_list, "num i/o objects = %lu.\n", print);
        PrintList(&edm->timeout_list, "num timeout objects = %lu.\n", print);
        PrintList(&edm->event_list, "num event objects = %lu.\n", print);
        X_INT4 count = 0;
        XutPtrAryGetItemCount(edm->ready, &count);
        print("num ready objects = %ld.\n", static_cast<long>(count));
        print("ready objects:\n");
        // The array is borrowed from the ready list, so it is used only inside this scope. An
        // object that is both listed and ready is printed twice, once under each heading.
        X_PTR *items = XutPtrAryGetArray(edm->ready);
        for (X_INT4 i = 0; i < count; ++i) {
            print("object[%ld]:\n", static_cast<long>(i));
            XedmObjectPrint(static_cast<XedmObject>(items[i]), print);
        }
    }
    XutErrNumRestore(state);
    return TRUE;
}
