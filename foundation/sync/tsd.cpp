// XutTsdKey: thread-specific data keys whose destructors XutThreadExit runs.
#include "foundation/sync/tsd.h"
#include "foundation/sync/sync.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include "foundation/core/alloc.h"

namespace {

// One per key with a destructor, in the process-wide list.
struct DataPair {
    // This must stay the first member: the list hands back XutDqNode pointers that the loops below
    // cast straight to DataPair.
    XutDqNode links;
    pthread_key_t key;
    XutTsdDestructor destructor;
    bool at_thread_end; // also run when the thread ends without XutThreadExit
};

// Creation order; guarded by the process mutex and made on first use.
XutDq destructors = nullptr;

// Sets no at_thread_end mark, so TsdRunAtThreadEnd can only mark a key after this has listed it.
void Append(pthread_key_t key, XutTsdDestructor destructor) {
    auto *pair = static_cast<DataPair *>(X_CALLOC(sizeof(DataPair)));
    pair->key = key;
    pair->destructor = destructor;
    plex::ut::ProcessLock lock;
    if (destructors == nullptr)
        XutDqOpen(&destructors);
    // Inserting to the right of the last node, or of the head when the list is empty, keeps
    // creation order: key A made before key B is also destroyed first.
    auto *last = static_cast<XutDqNode *>(XutDqLast(destructors));
    XutDqRightInsert(&pair->links, last != nullptr ? last : destructors);
}

} // namespace

namespace plex::ut {

// Calls the destructor even when the thread's value is null, and leaves the value set; a
// destructor has to cope with both. They run under the process mutex, and node->right is read
// after each call, so a destructor must not destroy its own key.
void TsdRunDestructors() {
    plex::ut::ProcessLock lock;
    if (destructors != nullptr) {
        for (auto *node = static_cast<XutDqNode *>(XutDqFirst(destructors));
             node != nullptr && node != destructors; node = node->right) {
            auto *pair = reinterpret_cast<DataPair *>(node);
            pair->destructor(pthread_getspecific(pair->key));
        }
    }
}

// A key created without a destructor has no pair, so marking it does nothing.
void TsdRunAtThreadEnd(XutTsdKey key) {
    XutProcessMutexLock();
    if (destructors != nullptr) {
        for (auto *node = static_cast<XutDqNode *>(XutDqFirst(destructors));
             node != nullptr && node != destructors; node = node->right) {
            auto *pair = reinterpret_cast<DataPair *>(node);
            if (pair->key == static_cast<pthread_key_t>(key))
                pair->at_thread_end = true;
        }
    }
    XutProcessMutexUnlock();
}

void TsdRunThreadEndDestructors() {
    XutProcessMutexLock();
    if (destructors != nullptr) {
        for (auto *node = static_cast<XutDqNode *>(XutDqFirst(destructors));
             node != nullptr && node != destructors; node = node->right) {
            auto *pair = reinterpret_cast<DataPair *>(node);
            if (!pair->at_thread_end)
                continue;
            void *value = pthread_getspecific(pair->key);
            if (value == nullptr)
                continue;
            // Clearing first means that a destructor reading its own key sees null, and a second
            // pass skips the pair.
            pthread_setspecific(pair->key, nullptr);
            pair->destructor(value);
        }
    }
    XutProcessMutexUnlock();
}

void TsdRegisterLibRecord() {
    Append(LibTsdKey(), LibTsdRelease);
}

} // namespace plex::ut

X_BOOL XutTsdKeyCreate(XutTsdKey *key, XutTsdDestructor destructor) {
    if (key == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    pthread_key_t k;
    // No destructor is given to pthread itself, so values are released only by the two list walks
    // above.
    if (pthread_key_create(&k, nullptr) != 0)
        return FALSE;
    *key = static_cast<XutTsdKey>(k);
    if (destructor != nullptr)
        Append(k, destructor);
    return TRUE;
}

X_BOOL XutTsdKeyDestroy(XutTsdKey key) {
    if (key == XUT_TSD_KEY_INVALID) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // Deleting a pthread key runs no destructors, so values still held by threads remain their
    // owners' to free. The pair has to go as well, because pthread may hand the same key number
    // out again.
    if (pthread_key_delete(static_cast<pthread_key_t>(key)) != 0)
        return FALSE;
    plex::ut::ProcessLock lock;
    if (destructors != nullptr) {
        for (auto *node = static_cast<XutDqNode *>(XutDqFirst(destructors));
             node != nullptr && node != destructors; node = node->right) {
            auto *pair = reinterpret_cast<DataPair *>(node);
            if (pair->key == static_cast<pthread_key_t>(key)) {
                XutDqDetach(destructors, node);
                X_FREE(pair);
                // The node has just been freed, so the loop must not go on to read node->right.
                break;
            }
        }
    }
    return TRUE;
}

X_BOOL XutTsdGetValue(XutTsdKey key, X_PTR *value) {
    if (key == XUT_TSD_KEY_INVALID) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *value = pthread_getspecific(static_cast<pthread_key_t>(key));
    // FALSE without an error number means that the value is null, whether it was never set or was
    // set to null.
    return *value != nullptr ? TRUE : FALSE;
}

X_BOOL XutTsdSetValue(XutTsdKey key, X_PTR value) {
    if (key == XUT_TSD_KEY_INVALID) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0 ? TRUE : FALSE;
}
