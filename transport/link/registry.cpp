// The link driver registry: driver records, their default definitions, lookup with
// loading of plug-in drivers, and the link layer's thread switch.
#include <plexcore/conn/link.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/load.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "foundation/system/load.h"
#include "transport/link/registry.h"

namespace {

using plex::ut::ProcessLock;

// Made on first use and never freed. The pointer is set before the built-in drivers
// register, so that their XipcLinkDriverCreate finds it.
std::atomic<XutHash> registry{nullptr};
// Goes from 0 to 1 once and never back. It is stored after loading_mutex is set, so a thread that
// reads 1 with acquire order also sees the mutex.
std::atomic<int> link_thread_mode{0};
XutMutex loading_mutex = nullptr; // serialises plug-in loading in thread mode

// Counts the lookups that got as far as the loader; names already registered or refused by
// LoadableName do not add to it.
std::atomic<int> loader_runs{0};
void LoadPlugin(const char *protocol);
std::atomic<plex::conn::DriverLoader> loader{LoadPlugin};

// Holds the process mutex only in the link layer's thread mode.
class ReadLock {
  public:
    // The mode is read once and remembered: if it is switched on during the lock's life, the
    // destructor still does not unlock a mutex that was never locked.
    ReadLock() : held_(plex::conn::LinkThreadMode()) {
        if (held_)
            XutProcessMutexLock();
    }
    ~ReadLock() {
        if (held_)
            XutProcessMutexUnlock();
    }
    // A copy would unlock the process mutex a second time.
    ReadLock(const ReadLock &) = delete;
    ReadLock &operator=(const ReadLock &) = delete;

  private:
    bool held_;
};

// The stubs of the optional operations: a needed argument NULL is 3, else 31.
X_BOOL Refuse(bool missing) {
    // Returns FALSE in every case, so callers can return its result directly; the setters below
    // use it for a NULL driver.
    XutErrNumSet(missing ? X_ERR_NULL_POINTER : X_ERR_UNSUPPORTED);
    return FALSE;
}
X_BOOL StubConnectBegin(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    return Refuse(link == nullptr || node == nullptr || address == nullptr);
}
X_BOOL StubConnectComplete(XipcLink link, X_REAL8) {
    return Refuse(link == nullptr);
}
X_BOOL StubSendQueued(XipcLink link) {
    return Refuse(link == nullptr);
}
X_BOOL StubHandshake(XipcLink link) {
    return Refuse(link == nullptr);
}
X_BOOL StubIoctl(XipcLink link, X_INT4, X_PTR argument) {
    return Refuse(link == nullptr || argument == nullptr);
}

// A lookup that leaves the error number alone when the key is absent.
X_PTR Find(XutHash table, const char *key) {
    // Callers treat an absent key as a normal answer, for example when checking that a name is
    // still free.
    X_INT4 saved = XutErrNumGet();
    X_PTR value = XutHashLookup(table, const_cast<char *>(key));
    XutErrNumSet(saved);
    return value;
}

// Frees one entry when a driver's table is destroyed, and also a half-built definition from
// XipcLinkDefaultCreate, whose texts may still be NULL.
X_INT4 FreeDefault(X_PTR, X_PTR value, X_PTR) {
    auto *def = static_cast<XipcLinkDefaultStruct *>(value);
    X_FREE(def->logical_name);
    X_FREE(def->address);
    X_FREE(def);
    return 0;
}

void FreeDriver(XipcLinkDriverStruct *driver) {
    // The table is NULL when XipcLinkDriverCreate failed to make it. Destroying it frees every
    // definition, so no XipcLinkDefault outlives its driver.
    if (driver->defaults != nullptr)
        XutHashDestroy(driver->defaults, FreeDefault, nullptr);
    X_FREE(driver->name);
    // The record was built by placement new in X_CALLOC memory, so the destructor is called by
    // hand before the memory is given back.
    driver->~XipcLinkDriverStruct();
    X_FREE(driver);
}

// The registry, made with the built-in drivers on first use.
XutHash Registry() {
    XutHash table = registry.load(std::memory_order_acquire);
    if (table != nullptr)
        return table;
    ProcessLock lock;
    // Another thread may have made the table between the first load and the lock; this second look
    // keeps a second table from replacing it.
    table = registry.load(std::memory_order_relaxed);
    if (table != nullptr)
        return table;
    X_INT4 saved[X_ERR_STATE_WORDS];
    // Errors raised while the built-in drivers register are dropped, so a first use leaves the
    // caller's error state unchanged.
    XutErrNumSave(saved);
    table = XutHashCreateStri(4);
    // The pointer stays NULL, so the next call tries again.
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    // From here a nested Registry() call returns at its first check. Stored after the inits, each
    // XipcLinkDriverCreate would start building a registry again.
    registry.store(table, std::memory_order_release);
    XipcLinkDriverLocalInit();
    XipcLinkDriverTcpInit();
    XipcLinkDriverDecnetInit();
    XipcLinkDriverSnaInit();
    XipcLinkDriverUdpBroadcastInit();
    XutErrNumRestore(saved);
    return table;
}

XipcLinkDriver FindDriver(XutHash table, const char *name) {
    // The table is visible before the built-in drivers are in it. In thread mode this lock makes
    // other threads wait until Registry() has finished registering them.
    ReadLock lock;
    return static_cast<XipcLinkDriver>(Find(table, name));
}

// A plug-in's library name comes from the protocol word, which may come from an option,
// a link name or the network: it must be a plain name that names a file of the plug-in
// folder, never a path.
X_INT4 LoadableName(const char *name) {
    // The length is measured only up to one past the limit, so an overlong name costs no full scan
    // and never reaches the check of its characters.
    if (strnlen(name, plex::conn::kMaxProtocol + 1) > plex::conn::kMaxProtocol)
        return X_ERR_VALUE_TOO_LARGE;
    return plex::ut::IsPlainName(name) ? X_ERR_NONE : X_ERR_VALUE_INVALID;
}

using DriverInitFunc = X_BOOL (*)(X_CONST_STR protocol, X_INT4 version, X_PTR reserved);

// Loads "ipcld_" + protocol and runs its entry point, with the process mutex free (the
// entry point's XipcLinkDriverCreate takes it) and, in thread mode, the loading mutex held.
void LoadPlugin(const char *protocol) {
    std::string library;
    try {
        // Protocol "abc" gives the library name "ipcld_abc".
        library = std::string("ipcld_") + protocol;
    } catch (const std::bad_alloc &) {
        return;
    }
    // Kept in a local, so the unlock below matches the lock even if thread mode is switched on
    // meanwhile. The loading mutex comes before the process mutex, which FindDriver and
    // XipcLinkDriverCreate take inside it; code holding the process mutex must not wait for this
    // one.
    XutMutex mutex = plex::conn::LinkThreadMode() ? loading_mutex : nullptr;
    if (mutex != nullptr)
        XutMutexLock(mutex, -1.0);
    // A thread that waited here may find the driver its predecessor loaded.
    XutHash table = registry.load(std::memory_order_acquire);
    if (table == nullptr || FindDriver(table, protocol) == nullptr) {
        X_PTR module = XutLibraryLoad(library.c_str(), 1);
        if (module != nullptr) {
            auto init = reinterpret_cast<DriverInitFunc>(
                XutLibrarySymbolLookup(module, "XipcLinkDriverInit"));
            // Nothing is reported back from here, and the result of init is not used:
            // XipcLinkDriverLookup judges success by whether the driver is registered afterwards.
            if (init == nullptr)
                XutWarning("Did not find func\n");
            else
                init(protocol, 1, nullptr);
        }
    }
    if (mutex != nullptr)
        XutMutexUnlock(mutex);
}

// Carries the caller's function and argument through the single pointer that XutHashTraverse
// passes on.
struct TraverseCall {
    XipcLinkDriverTraverseFunc function;
    X_PTR argument;
};

X_INT4 TraverseOne(X_PTR name, X_PTR driver, X_PTR arg) {
    auto *call = static_cast<TraverseCall *>(arg);
    return call->function(static_cast<X_CONST_STR>(name), static_cast<XipcLinkDriver>(driver),
                          call->argument);
}

} // namespace

namespace plex::conn {

bool LinkThreadMode() noexcept {
    return link_thread_mode.load(std::memory_order_acquire) != 0;
}

// NULL puts LoadPlugin back, so the stored loader is never NULL and the lookup calls it unchecked.
DriverLoader SetDriverLoader(DriverLoader replacement) noexcept {
    return loader.exchange(replacement != nullptr ? replacement : LoadPlugin);
}

int DriverLoaderRuns() noexcept {
    return loader_runs.load();
}

} // namespace plex::conn

XipcLinkDriver XipcLinkDriverCreate(
    X_CONST_STR name, X_INT4 multiplex_mode, X_INT4 flag, XipcLinkCreateFunc create_server,
    XipcLinkCreateFunc create_client, XipcLinkAcceptFunc accept_client, XipcLinkDestroyFunc destroy,
    XipcLinkCheckFunc check, XipcLinkSendFunc send, XipcLinkRecvFunc recv,
    XipcLinkSetBlockModeFunc set_block_mode, XipcLinkGetMultiplexSourceFunc get_multiplex_source,
    XipcLinkSetMultiplexFunc set_multiplex, X_UINT4 window_message) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Modes 0 to 7 and flags 0 and 1 are accepted; 8 or -1 ends in X_ERR_VALUE_INVALID.
    if (multiplex_mode < 0 || multiplex_mode > 7 || flag < 0 || flag > 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    // Every operation without a stub is required here. set_multiplex is left out of the test, so
    // whoever calls it must check for NULL.
    if (create_server == nullptr || create_client == nullptr || accept_client == nullptr ||
        destroy == nullptr || check == nullptr || send == nullptr || recv == nullptr ||
        set_block_mode == nullptr || get_multiplex_source == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Held from the check for the name to the insertion, so two threads cannot both register it.
    // Registry() may take the same lock inside, and its built-in drivers come back here under it,
    // so the lock must allow nesting.
    ProcessLock lock;
    XutHash table = Registry();
    if (table == nullptr)
        return nullptr;
    if (Find(table, name) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return nullptr;
    }
    X_INT4 saved = XutErrNumGet();
    void *memory = X_CALLOC(sizeof(XipcLinkDriverStruct));
    if (memory == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    auto *driver = new (memory) XipcLinkDriverStruct{};
    driver->multiplex_mode = multiplex_mode;
    driver->flag = flag;
    driver->create_server = create_server;
    driver->create_client = create_client;
    driver->accept_client = accept_client;
    driver->destroy = destroy;
    driver->check = check;
    driver->send = send;
    driver->recv = recv;
    driver->set_block_mode = set_block_mode;
    driver->get_multiplex_source = get_multiplex_source;
    driver->set_multiplex = set_multiplex;
    // The stubs are in place before the driver enters the table, so whoever finds it can call the
    // optional operations without a NULL check.
    driver->connect_begin = StubConnectBegin;
    driver->connect_complete = StubConnectComplete;
    driver->send_queued = StubSendQueued;
    driver->handshake = StubHandshake;
    driver->ioctl = StubIoctl;
    driver->window_message = window_message;
    driver->user_prop = nullptr;
    driver->name = XutStrDup(name);
    driver->defaults = XutHashCreateStr(4);
    // The insertion is tried last, so a driver that failed earlier was never in the table and can
    // simply be freed.
    if (driver->name == nullptr || driver->defaults == nullptr ||
        !XutHashInsert(table, driver->name, driver)) {
        FreeDriver(driver);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    XutErrNumSet(saved);
    return driver;
}

X_BOOL XipcLinkDriverDestroy(XipcLinkDriver driver) {
    if (driver == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    ProcessLock lock;
    XutHash table = registry.load(std::memory_order_acquire);
    // The pointers are compared, so a driver that is not registered does not remove another one of
    // the same name. The entry goes before the driver that owns its name is freed.
    if (table != nullptr && Find(table, driver->name) == driver)
        XutHashDelete(table, driver->name);
    FreeDriver(driver);
    return TRUE;
}

XipcLinkDriver XipcLinkDriverLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHash table = Registry();
    if (table == nullptr)
        return nullptr;
    // FindDriver gives up its lock on return, so the loader below runs without the process mutex.
    XipcLinkDriver driver = FindDriver(table, name);
    if (driver != nullptr)
        return driver;
    // No file is tried for a word that cannot name a plug-in of ours.
    X_INT4 refused = LoadableName(name);
    if (refused != X_ERR_NONE) {
        XutErrNumSet(refused);
        return nullptr;
    }
    loader_runs.fetch_add(1);
    loader.load()(name);
    // The loader returns nothing. Whatever went wrong in it, a missing library or an entry point
    // that registered another name, ends as X_ERR_NOT_FOUND.
    driver = FindDriver(table, name);
    if (driver == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return driver;
}

X_INT4 XipcLinkDriverTraverse(XipcLinkDriverTraverseFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    XutHash table = Registry();
    if (table == nullptr)
        return 0;
    // In thread mode the process mutex stays held while the caller's function runs for the
    // drivers, so that function should be short and must not wait for a thread that needs the
    // mutex.
    ReadLock lock;
    TraverseCall call{function, argument};
    return XutHashTraverse(table, TraverseOne, &call);
}

X_BOOL XipcLinkDriverSetConnectBeginFunc(XipcLinkDriver driver, XipcLinkConnectBeginFunc function) {
    if (driver == nullptr)
        return Refuse(true);
    // NULL brings the stub back, as in the setters that follow, so the operation can always be
    // called and then reports X_ERR_UNSUPPORTED.
    driver->connect_begin = function != nullptr ? function : StubConnectBegin;
    return TRUE;
}

X_BOOL XipcLinkDriverSetConnectCompleteFunc(XipcLinkDriver driver,
                                            XipcLinkConnectCompleteFunc function) {
    if (driver == nullptr)
        return Refuse(true);
    driver->connect_complete = function != nullptr ? function : StubConnectComplete;
    return TRUE;
}

X_BOOL XipcLinkDriverSetSendQueuedFunc(XipcLinkDriver driver, XipcLinkSendQueuedFunc function) {
    if (driver == nullptr)
        return Refuse(true);
    driver->send_queued = function != nullptr ? function : StubSendQueued;
    return TRUE;
}

X_BOOL XipcLinkDriverSetHandshakeFunc(XipcLinkDriver driver, XipcLinkHandshakeFunc function) {
    if (driver == nullptr)
        return Refuse(true);
    driver->handshake = function != nullptr ? function : StubHandshake;
    return TRUE;
}

X_BOOL XipcLinkDriverSetIoctlFunc(XipcLinkDriver driver, XipcLinkIoctlFunc function) {
    if (driver == nullptr)
        return Refuse(true);
    driver->ioctl = function != nullptr ? function : StubIoctl;
    return TRUE;
}

X_BOOL XipcLinkDriverSetUserProp(XipcLinkDriver driver, X_PTR value) {
    if (driver == nullptr)
        return Refuse(true);
    // The value is only stored; FreeDriver does not free it, so it remains the caller's.
    driver->user_prop = value;
    return TRUE;
}

X_BOOL XipcLinkDriverGetUserProp(XipcLinkDriver driver, X_PTR *value) {
    if (driver == nullptr || value == nullptr)
        return Refuse(true);
    *value = driver->user_prop.load();
    return TRUE;
}

X_BOOL XipcLinkDriverGetName(XipcLinkDriver driver, X_CONST_STR *name) {
    // The name handed out is the driver's own text, valid until XipcLinkDriverDestroy; the caller
    // must not free it.
    if (driver == nullptr || name == nullptr)
        return Refuse(true);
    *name = driver->name;
    return TRUE;
}

X_BOOL XipcLinkDriverGetMultiplexMode(XipcLinkDriver driver, X_INT4 *mode) {
    if (driver == nullptr || mode == nullptr)
        return Refuse(true);
    *mode = driver->multiplex_mode;
    return TRUE;
}

XipcLinkDefault XipcLinkDefaultCreate(XipcLinkDriver driver, X_CONST_STR logical_name,
                                      X_CONST_STR address) {
    if (driver == nullptr || logical_name == nullptr || address == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // A loaded driver is visible while its entry point still adds definitions.
    ReadLock lock;
    // A second definition of the same logical name is refused and the first one stays.
    if (Find(driver->defaults, logical_name) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return nullptr;
    }
    X_INT4 saved = XutErrNumGet();
    auto *def = static_cast<XipcLinkDefaultStruct *>(X_CALLOC(sizeof(XipcLinkDefaultStruct)));
    if (def == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    def->driver = driver;
    def->logical_name = XutStrDup(logical_name);
    def->address = XutStrDup(address);
    // As with drivers, the insertion comes last, so a definition that fails is not left in the
    // table when it is freed.
    if (def->logical_name == nullptr || def->address == nullptr ||
        !XutHashInsert(driver->defaults, def->logical_name, def)) {
        FreeDefault(nullptr, def, nullptr);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    XutErrNumSet(saved);
    return def;
}

XipcLinkDefault XipcLinkDefaultLookup(XipcLinkDriver driver, X_CONST_STR logical_name) {
    if (driver == nullptr || logical_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Calls XutHashLookup directly, not Find, so an error number set for an absent name reaches
    // the caller.
    ReadLock lock;
    return static_cast<XipcLinkDefault>(
        XutHashLookup(driver->defaults, const_cast<X_STR>(logical_name)));
}

X_BOOL XipcLinkInitThreads(void) {
    XutInitThreads();
    ProcessLock lock;
    // A repeated call succeeds without making a second loading mutex.
    if (link_thread_mode.load(std::memory_order_relaxed) != 0)
        return TRUE;
    loading_mutex = XutMutexCreateFast(0);
    // The mode is still 0 here, so a later call can try again.
    if (loading_mutex == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    link_thread_mode.store(1, std::memory_order_release);
    return TRUE;
}
