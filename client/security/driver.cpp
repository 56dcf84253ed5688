// Security drivers: the process-wide registry, the loading of security driver modules on
// first lookup, and driver devices.
#include <plexcore/ipc/sm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/load.h>
#include <plexcore/ut/strutil.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "foundation/system/load.h"

struct XsmDriverStruct {
    X_STR name; // the registry's key
    XsmDriverCreateDeviceFunc create_device;
    XsmDriverAuthenticateFunc authenticate;
    XsmDriverAuthorizeFunc authorize;
    XsmDriverDestroyDeviceFunc destroy_device;
};

struct XsmDriverDeviceStruct {
    X_PTR handle;
    XsmDriver driver;
};

namespace {

using plex::ut::ProcessLock;

// Made by the first XsmDriverInit and never freed. Every read and change of the table
// holds the process mutex, which does nothing before the thread switch.
std::atomic<XutHash> registry{nullptr};

// The driver registered under the name, or NULL; the error number is left alone.
XsmDriver Find(const char *name) {
    XutHash table = registry.load(std::memory_order_acquire);
    if (table == nullptr)
        return nullptr;
    X_INT4 saved = XutErrNumGet();
    auto *driver = static_cast<XsmDriver>(XutHashLookup(table, const_cast<char *>(name)));
    XutErrNumSet(saved);
    return driver;
}

// Loads the security driver module of the name, runs its entry point and finds the driver
// it registered; the caller holds the process mutex, which the entry point's
// XsmDriverCreate takes again. The module stays loaded whatever the outcome.
XsmDriver LoadModule(const char *name) {
    if (!plex::ut::IsPlainName(name)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    std::string module_name;
    try {
        module_name = std::string("sd_") + name;
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer<XsmDriver>(nullptr);
    }
    X_PTR module = XutLibraryLoad(module_name.c_str(), 1);
    if (module == nullptr) {
        if (XutErrNumGet() != X_ERR_NO_MEMORY)
            XutErrNumSet(X_ERR_SM_MODULE_MISSING);
        return nullptr;
    }
    auto init = reinterpret_cast<XsdInitFunc>(XutLibrarySymbolLookup(module, "XsdInit"));
    if (init == nullptr) {
        XutErrNumSet(X_ERR_SM_INVALID_MODULE);
        return nullptr;
    }
    char challenge[256] = {};
    char response[256] = {};
    int response_length = static_cast<int>(sizeof response);
    if (!init(1, challenge, 0, response, &response_length))
        return nullptr; // the entry point's own error stands
    if (response_length != 0) {
        XutErrNumSet(X_ERR_SM_MODULE_CHALLENGE_FAILED);
        return nullptr;
    }
    XsmDriver driver = Find(name);
    if (driver == nullptr)
        XutErrNumSet(X_ERR_SM_DRIVER_NOT_REGISTERED);
    return driver;
}

} // namespace

X_BOOL XsmDriverInit(void) {
    if (registry.load(std::memory_order_acquire) != nullptr)
        return TRUE;
    ProcessLock lock;
    if (registry.load(std::memory_order_relaxed) != nullptr)
        return TRUE;
    XutHash table = XutHashCreateStri(4);
    if (table == nullptr)
        return plex::core::OutOfMemory(FALSE);
    registry.store(table, std::memory_order_release);
    return TRUE;
}

X_BOOL XsmDriverCreate(X_CONST_STR name, XsmDriverCreateDeviceFunc create_device,
                       XsmDriverAuthenticateFunc authenticate, XsmDriverAuthorizeFunc authorize,
                       XsmDriverDestroyDeviceFunc destroy_device) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (create_device == nullptr || authenticate == nullptr || authorize == nullptr ||
        destroy_device == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    ProcessLock lock;
    if (!XsmDriverInit())
        return FALSE;
    if (Find(name) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    auto *driver = static_cast<XsmDriver>(X_CALLOC(sizeof(XsmDriverStruct)));
    X_STR copy = driver != nullptr ? XutStrDup(name) : nullptr;
    if (copy == nullptr || !XutHashInsert(registry.load(std::memory_order_relaxed), copy, driver)) {
        X_FREE(copy);
        X_FREE(driver);
        return plex::core::OutOfMemory(FALSE);
    }
    driver->name = copy;
    driver->create_device = create_device;
    driver->authenticate = authenticate;
    driver->authorize = authorize;
    driver->destroy_device = destroy_device;
    return TRUE;
}

X_BOOL XsmDriverLookup(X_CONST_STR name, XsmDriver *driver) {
    if (driver == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *driver = nullptr;
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // One hold across the lookup, the load, the entry point and the second lookup: two
    // threads wanting the same module load it once and both find its driver.
    ProcessLock lock;
    XsmDriver found = Find(name);
    if (found == nullptr)
        found = LoadModule(name);
    *driver = found;
    return found != nullptr;
}

X_BOOL XsmDriverDestroy(XsmDriver *driver) {
    if (driver == nullptr || *driver == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XsmDriver record = *driver;
    {
        ProcessLock lock;
        // Only the entry that is this record goes: a stale record leaves the registry be.
        if (Find(record->name) == record)
            XutHashDelete(registry.load(std::memory_order_relaxed), record->name);
    }
    X_FREE(record->name);
    X_FREE(record);
    *driver = nullptr;
    return TRUE;
}

X_BOOL XsmDriverDeviceCreate(XsmDriver driver, XsmDriverDevice *device) {
    if (driver == nullptr || device == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The record first, so that a refusal leaves no device of the driver's behind.
    auto *made = static_cast<XsmDriverDevice>(X_CALLOC(sizeof(XsmDriverDeviceStruct)));
    if (made == nullptr)
        return plex::core::OutOfMemory(FALSE);
    X_BOOL result = driver->create_device(&made->handle);
    if (!result) {
        X_INT4 saved[X_ERR_STATE_WORDS];
        XutErrNumSave(saved);
        X_FREE(made);
        XutErrNumRestore(saved);
        return result;
    }
    made->driver = driver;
    *device = made;
    return result;
}

X_BOOL XsmDriverDeviceAuthenticate(XsmDriverDevice device, XsmCredentials credentials) {
    if (device == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return device->driver->authenticate(device->handle, credentials);
}

X_BOOL XsmDriverDeviceAuthorize(XsmDriverDevice device, X_INT4 count, X_INT4 *resources,
                                X_INT4 *raids, XsmCredentials credentials, X_INT4 *results) {
    if (device == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return device->driver->authorize(device->handle, count, resources, raids, credentials, results);
}

X_BOOL XsmDriverDeviceDestroy(XsmDriverDevice *device) {
    if (device == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XsmDriverDevice record = *device;
    if (record == nullptr)
        return TRUE;
    X_INT4 saved[X_ERR_STATE_WORDS];
    XutErrNumSave(saved);
    (void)record->driver->destroy_device(&record->handle);
    XutErrNumRestore(saved);
    X_FREE(record);
    *device = nullptr;
    return TRUE;
}
