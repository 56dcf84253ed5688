/*
 * Manages the lifetime of reference-counted objects and a process-wide table of their names.
 * Publish puts an object in the table, Attach finds it there and adds a reference, and the Close
 * that drops the last reference removes the entry before deleting the object. The table holds no
 * reference of its own, so a name lasts only as long as somebody holds the object.
 */
#include "platform/handle.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <pthread.h>
#include <string_view>

#include "platform/lasterror.h"

namespace plex::platform {

namespace {

// Names are compared exactly; the table lives as long as the process.
using NameTable = std::map<std::string_view, Object *>;
pthread_mutex_t names_lock = PTHREAD_MUTEX_INITIALIZER;
NameTable *names = nullptr;

NameTable *Names() {
    if (names == nullptr)
        names = new (std::nothrow) NameTable;
    return names;
}

} // namespace

Object::~Object() {
    std::free(name_);
}

int Close(Object *object) noexcept {
    if (object == nullptr)
        return EBADF;
    // An unnamed object cannot be found by Attach, so its count needs no table lock.
    if (object->name_ == nullptr) {
        if (object->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete object;
        return 0;
    }
    // A named object's count moves only under the table lock, so that an attach never
    // finds an object on its way out.
    pthread_mutex_lock(&names_lock);
    bool last = object->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1;
    // The map key is a view into name_, so the entry has to go before the destructor frees that
    // string.
    if (last)
        names->erase(object->name_);
    pthread_mutex_unlock(&names_lock);
    if (last)
        delete object;
    return 0;
}

int Publish(Object *object, const char *name) noexcept {
    char *copy = strdup(name);
    if (copy == nullptr)
        return ENOMEM;
    int rc = 0;
    pthread_mutex_lock(&names_lock);
    NameTable *table = Names();
    if (table == nullptr) {
        rc = ENOMEM;
    } else if (table->count(copy) != 0) {
        rc = kOsAlreadyExists;
    } else {
        try {
            table->emplace(copy, object);
            object->name_ = copy;
            // The object owns the string now; clearing the pointer turns the shared free below
            // into a no-op, while the failure paths still release their copy.
            copy = nullptr;
        } catch (...) {
            rc = ENOMEM;
        }
    }
    pthread_mutex_unlock(&names_lock);
    std::free(copy);
    return rc;
}

Object *Attach(const char *name, ObjectKind kind, int *error) noexcept {
    Object *found = nullptr;
    pthread_mutex_lock(&names_lock);
    if (names != nullptr) {
        auto it = names->find(name);
        if (it != names->end() && it->second->kind_ == kind) {
            found = it->second;
            // Taken under the lock, before a concurrent Close could drop the last reference.
            found->refs_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    pthread_mutex_unlock(&names_lock);
    if (found == nullptr)
        *error = kOsFileNotFound;
    return found;
}

} // namespace plex::platform
