// Security manager: the module's set-up, managers, opening and closing, and the
// synchronous authentication and authorization.
#include "client/security/sm.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/sync.h>

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"

namespace {

using plex::ut::Fail;

// Set as the last step of XsmInit, with release order, so a thread that reads true with acquire
// order also sees the error texts and options made before it.
std::atomic<bool> initialised{false};
// Decides whether the manager locks are taken at all; XsmInitThreads sets it after the libraries
// below have been switched to threads.
std::atomic<bool> thread_mode{false};

// The position gives the error number, counted up from X_ERR_SM_INCOMPATIBLE_VERSION. The second
// text belongs to 27001 and the third to 27002, so a text put in the middle would shift the
// numbers of those after it.
const char *const kErrorTexts[] = {
    "Incompatible driver version",
    "SM module not initialized",
    "SM not opened",
    "SM responds with a challenge",
    "SM did not accept the module challenge",
    "Invalid security driver module",
    "Security driver module challenge failed",
    "Security driver module does not exist",
    "Security driver failed to register",
    "No bound device",
};

// The manager's trace follows these, the general ones first.
const char *const kLevelOptions[] = {"trace_level", "_trace_level_sm"};
// In both tables index 0 is the general option, which may be missing, and index 1 the manager's
// own, which XsmCreate requires. XsmCreate and XsmDestroy rely on these positions.
const char *const kFileOptions[] = {"trace_file", "_trace_file_sm"};

// Creates a boolean option with its default; an option already there keeps its value.
// TRUE, or FALSE with the option layer's error.
X_BOOL CreateBoolOption(const char *name, X_BOOL value) {
    XutOption option = XutOptionCreate(name, X_OPTION_BOOLEAN);
    // Accepting an existing option lets XsmInit run again after an attempt that stopped halfway;
    // the return comes before the default is written.
    if (option == nullptr)
        return XutErrNumGet() == X_ERR_ALREADY_EXISTS ? TRUE : FALSE;
    XutOptionSetRequired(option, 1);
    return XutOptionSetBool(option, value);
}

// Reads a boolean option: true with *value set, or false with the option layer's error
// (X_ERR_NOT_FOUND for a missing option).
bool ReadBool(const char *name, X_INT4 *value) {
    XutOption option = XutOptionLookup(name);
    if (option == nullptr)
        return Fail(X_ERR_NOT_FOUND);
    return XutOptionGetBool(option, value) != FALSE;
}

// The value of option "sm_security_driver", copied under the process mutex (the option owns
// its value); empty when it has none.
std::string ConfiguredDriver() {
    // A missing or unset option is an ordinary case here, so the caller's error state is put back.
    // If the copy throws, the restore is skipped, and BindDevice reports the memory error instead.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    std::string name;
    XutOption option = XutOptionLookup("sm_security_driver");
    if (option != nullptr) {
        plex::ut::ProcessLock hold;
        X_STR value = nullptr;
        if (XutOptionGetStr(option, &value) && value != nullptr)
            name = value;
    }
    XutErrNumRestore(state);
    return name;
}

// Binds the named driver's device, or the configured one's when name is NULL; true also
// when no driver is named at all.
bool BindDevice(Xsm sm, X_CONST_STR name) {
    // Declared outside the branch because name may point into it until the driver lookup is done.
    std::string configured;
    if (name == nullptr) {
        try {
            configured = ConfiguredDriver();
        } catch (const std::bad_alloc &) {
            return plex::core::OutOfMemory(false);
        }
        // Success with sm->device still NULL: the manager opens without a driver and
        // DecideWithoutDevice answers from the flags. Only a NULL name leads here; an empty name
        // passed by the caller is looked up like another name.
        if (configured.empty())
            return true;
        name = configured.c_str();
    }
    XsmDriver driver = nullptr;
    if (!XsmDriverLookup(name, &driver))
        return false;
    // On failure sm->device is left as it was, because the device is stored only once the driver
    // has made it.
    return XsmDriverDeviceCreate(driver, &sm->device) != FALSE;
}

// The decision table shared by both synchronous calls: with a device its answer, else the
// flags. The caller holds the read lock and has checked that the manager is open.
X_BOOL DecideWithoutDevice(Xsm sm, XsmCredentials credentials) {
    // Only the presence of credentials counts, not their type or bytes. With flags 2 (kAutoAuth
    // alone), given credentials yield TRUE, while NULL ones fail with X_ERR_VALUE_INVALID; with
    // flags 1 it is the reverse, and given ones fail with X_ERR_SM_NO_BOUND_DEVICE.
    if (credentials != nullptr)
        return (sm->flags & plex::sm::kAutoAuth) != 0 ? TRUE : Fail(X_ERR_SM_NO_BOUND_DEVICE);
    return (sm->flags & plex::sm::kAcceptNull) != 0 ? TRUE : Fail(X_ERR_VALUE_INVALID);
}

} // namespace

namespace plex::sm {

bool Initialised() noexcept {
    return initialised.load(std::memory_order_acquire);
}

bool ThreadMode() noexcept {
    return thread_mode.load(std::memory_order_acquire);
}

bool CheckManager(Xsm sm) noexcept {
    // Tested before the pointer, so a NULL manager before XsmInit reports the missing set-up
    // rather than the NULL.
    if (!plex::sm::Initialised())
        return Fail(X_ERR_SM_NOT_INITIALIZED);
    if (sm == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return true;
}

bool PrepareAuthorize(Xsm sm, X_INT4 count, const X_INT4 *resources, const X_INT4 *raids,
                      X_INT4 *results) noexcept {
    if (!CheckManager(sm))
        return false;
    if (count < 0)
        return Fail(X_ERR_VALUE_INVALID);
    // With a count of 0 the arrays may be NULL, since none of them is touched here.
    if (count > 0 && (resources == nullptr || raids == nullptr || results == nullptr))
        return Fail(X_ERR_NULL_POINTER);
    // Cleared before the open check and the driver call, so a later refusal leaves zeros and not
    // the caller's old words. A refusal by the checks above leaves the array untouched.
    for (X_INT4 i = 0; i < count; ++i)
        results[i] = 0;
    return true;
}

bool CheckOpen(Xsm sm, const char *tag) noexcept {
    // Relaxed order is enough because the caller's lock already orders this read against XsmOpen
    // and XsmClose, which change the value under the write lock.
    if (sm->closed.load(std::memory_order_relaxed) == 0)
        return true;
    Trace(sm, "<%s> - SM not opened\n", tag);
    return Fail(X_ERR_SM_NOT_OPENED);
}

void Trace(Xsm sm, const char *format, ...) {
    X_INT4 state[X_ERR_STATE_WORDS];
    // Callers trace between deciding a result and returning it, so the error that explains a FALSE
    // has to survive the output.
    XutErrNumSave(state);
    va_list args;
    va_start(args, format);
    XutTraceVa(sm->trace, 9, format, args);
    va_end(args);
    XutErrNumRestore(state);
}

// The choice is made once and kept in lock_. If thread mode is switched on during the scope, the
// destructor still releases exactly what was taken.
RwHold::RwHold(Xsm sm, Kind kind) noexcept : lock_(ThreadMode() ? sm->lock : nullptr) {
    if (lock_ == nullptr)
        return;
    if (kind == kRead)
        XutRwMutexReadLock(lock_);
    else
        XutRwMutexWriteLock(lock_);
}

RwHold::~RwHold() {
    if (lock_ != nullptr)
        XutRwMutexUnlock(lock_);
}

} // namespace plex::sm

X_BOOL XsmInit(void) {
    if (initialised.load(std::memory_order_acquire))
        return TRUE;
    plex::ut::ProcessLock hold;
    // Second look under the process mutex: another thread may have finished the set-up while this
    // one waited.
    if (initialised.load(std::memory_order_relaxed))
        return TRUE;
    if (!XsmDriverInit())
        return FALSE;
    X_INT4 number = X_ERR_SM_INCOMPATIBLE_VERSION;
    for (const char *text : kErrorTexts) {
        // Only a lack of memory stops the set-up. Another refusal is passed over, and the number
        // still advances so that the following texts keep their places.
        if (!XutErrStrCreate(number, text) && XutErrNumGet() == X_ERR_NO_MEMORY)
            return FALSE;
        ++number;
    }
    if ((XutTraceLevelOptionCreate("_trace_level_sm") == nullptr ||
         XutTraceFileOptionCreate("_trace_file_sm") == nullptr) &&
        XutErrNumGet() != X_ERR_ALREADY_EXISTS)
        return FALSE;
    if (!CreateBoolOption("_sm_auto_auth", TRUE))
        return FALSE;
    if (XutOptionCreate("sm_security_driver", X_OPTION_STRING) == nullptr &&
        XutErrNumGet() != X_ERR_ALREADY_EXISTS)
        return FALSE;
    X_BOOL result = CreateBoolOption("sm_accept_null_credentials", TRUE);
    // Set only after the last step succeeded; after a failure the next call goes through the steps
    // again.
    if (result)
        initialised.store(true, std::memory_order_release);
    return result;
}

X_BOOL XsmInitThreads(void) {
    if (thread_mode.load(std::memory_order_acquire))
        return TRUE;
    if (!XsmInit())
        return FALSE;
    XutInitThreads();
    // The processor thread's manager takes requests from other threads, and hands the
    // completions to the callers' managers: both need the managers' own thread mode.
    XedmInitThreads();
    // Comes last, so that no manager lock is used through ThreadMode before thread support is in
    // place.
    thread_mode.store(true, std::memory_order_release);
    return TRUE;
}

X_BOOL XsmCreate(Xsm *sm) {
    if (!plex::sm::Initialised())
        return Fail(X_ERR_SM_NOT_INITIALIZED);
    if (sm == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Allocated raw and then constructed in place, because the record holds atomics; it is given
    // back with X_FREE, not delete.
    void *block = X_CALLOC(sizeof(XsmStruct));
    if (block == nullptr)
        return plex::core::OutOfMemory(FALSE);
    Xsm made = new (block) XsmStruct{};
    // The zeroed record would read as open, so closed is set before anything else can use the
    // manager.
    made->closed.store(1, std::memory_order_relaxed);
    // Each step only when the one before succeeded, so that its error is the one reported.
    made->lock = XutRwMutexCreate(0, 32);
    // Both locks are made whatever the mode, so a manager created before XsmInitThreads can be
    // locked after it. A failed step leaves the later pointers NULL, and a NULL trace therefore
    // stands for a failure anywhere in the chain.
    if (made->lock != nullptr)
        made->open_close = XutMutexCreateFast(0);
    if (made->open_close != nullptr) {
        // Holds "SM." and the record's address in hexadecimal, which tells managers apart in a
        // shared trace: a record at 0x5f20 gives "SM.5f20". A 64-bit address needs 20 bytes with
        // the terminator.
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "SM.%lx",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(made)));
        made->trace = XutTraceCreateWithCatalog("sm", nullptr, 0, prefix);
    }
    X_BOOL result = made->trace != nullptr;
    if (result) {
        // A missing general option leaves the trace unbound from it; the manager's own
        // options decide the result.
        if (XutOptionLookup(kLevelOptions[0]) != nullptr &&
            !XutTraceLevelOptionBind(made->trace, kLevelOptions[0]))
            result = FALSE;
        if (result && XutOptionLookup(kFileOptions[0]) != nullptr &&
            !XutTraceFileOptionBind(made->trace, kFileOptions[0]))
            result = FALSE;
        result = result && XutTraceLevelOptionBind(made->trace, kLevelOptions[1]) &&
                 XutTraceFileOptionBind(made->trace, kFileOptions[1]);
    }
    if (!result) {
        // The clean-up calls may set errors of their own; the one reported is that of the step
        // that failed. The caller's *sm is not written.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        if (made->trace != nullptr) {
            for (const char *name : kLevelOptions)
                XutTraceLevelOptionUnbind(made->trace, name);
            for (const char *name : kFileOptions)
                XutTraceFileOptionUnbind(made->trace, name);
            XutTraceRelease(&made->trace);
        }
        if (made->open_close != nullptr)
            XutMutexDestroy(made->open_close);
        if (made->lock != nullptr)
            XutRwMutexDestroy(made->lock);
        X_FREE(made);
        XutErrNumRestore(state);
        return FALSE;
    }
    *sm = made;
    return TRUE;
}

X_BOOL XsmOpen(Xsm sm, X_CONST_STR driver_name) {
    if (!plex::sm::CheckManager(sm))
        return FALSE;
    // The mutex is taken before the read-write lock, as in XsmClose; the opposite order in one of
    // them could deadlock the two.
    plex::ut::MutexHold serial(plex::sm::ThreadMode() ? sm->open_close : nullptr);
    plex::sm::RwHold hold(sm, plex::sm::RwHold::kWrite);
    // Opening an open manager succeeds and changes nothing: driver_name is ignored even when it
    // names another driver.
    if (sm->closed.load(std::memory_order_relaxed) == 0) {
        plex::sm::Trace(sm, "<OPEN> - SM already open\n");
        return TRUE;
    }
    X_BOOL result = BindDevice(sm, driver_name) ? TRUE : FALSE;
    if (result) {
        X_INT4 accept_null = FALSE;
        X_INT4 auto_auth = FALSE;
        // Built from zero at each open, so a later option change takes effect only after a close
        // and a new open. With both options on the value is 1 | 2 = 3.
        X_INT4 flags = 0;
        if (ReadBool("sm_accept_null_credentials", &accept_null) && accept_null)
            flags |= plex::sm::kAcceptNull;
        result = ReadBool("_sm_auto_auth", &auto_auth) ? TRUE : FALSE;
        if (result && auto_auth)
            flags |= plex::sm::kAutoAuth;
        sm->flags = flags;
        // Stored before the processor thread starts, because that thread reads closed without the
        // lock.
        sm->closed.store(0, std::memory_order_release);
        if (plex::sm::ThreadMode() && !plex::sm::StartProcessor(sm)) {
            // No processor: the open is undone, as if the driver had failed.
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            sm->closed.store(1, std::memory_order_release);
            sm->flags = 0;
            XsmDriverDeviceDestroy(&sm->device);
            XutErrNumRestore(state);
            result = FALSE;
        }
    }
    plex::sm::Trace(sm, "<OPEN> - SM open was %s successful\n", result ? "" : "not");
    return result;
}

X_BOOL XsmClose(Xsm sm) {
    if (!plex::sm::CheckManager(sm))
        return FALSE;
    // Held to the end of the function, across the gap where the read-write lock is free, so that
    // no XsmOpen can start a new thread or bind a device in between.
    plex::ut::MutexHold serial(plex::sm::ThreadMode() ? sm->open_close : nullptr);
    {
        // Getting the write lock waits for the synchronous calls in progress; those that come
        // later find closed set and are refused.
        plex::sm::RwHold hold(sm, plex::sm::RwHold::kWrite);
        if (!plex::sm::CheckOpen(sm, "CLOSE"))
            return FALSE;
        sm->closed.store(1, std::memory_order_release);
    }
    // Without the lock, so that a request the processor thread is running can finish.
    if (sm->processor != nullptr)
        plex::sm::StopProcessor(sm);
    // The device goes only after the processor thread has ended, since a request running there may
    // still be using it.
    plex::sm::RwHold hold(sm, plex::sm::RwHold::kWrite);
    sm->flags = 0;
    if (sm->device != nullptr)
        XsmDriverDeviceDestroy(&sm->device);
    plex::sm::Trace(sm, "<CLOSE> - SM closed successfully\n");
    return TRUE;
}

X_BOOL XsmDestroy(Xsm *sm) {
    if (!plex::sm::Initialised())
        return Fail(X_ERR_SM_NOT_INITIALIZED);
    if (sm == nullptr || *sm == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    Xsm record = *sm;
    // The locks are destroyed right after this, so no other thread may still be in a call on this
    // manager or start one.
    XsmClose(record); // a manager that was not open leaves its error set
    XutRwMutexDestroy(record->lock);
    XutMutexDestroy(record->open_close);
    XutTraceLevelOptionUnbind(record->trace, kLevelOptions[1]);
    XutTraceFileOptionUnbind(record->trace, kFileOptions[1]);
    // Both unbindings run before their results are combined, so a failed first one does not skip
    // the second. The manager is freed either way: FALSE does not mean that it still exists.
    X_BOOL level = XutTraceLevelOptionUnbind(record->trace, kLevelOptions[0]);
    X_BOOL file = XutTraceFileOptionUnbind(record->trace, kFileOptions[0]);
    XutTraceRelease(&record->trace);
    X_FREE(record);
    *sm = nullptr;
    return level && file;
}

X_BOOL XsmAuthenticate(Xsm sm, XsmCredentials credentials) {
    if (!plex::sm::CheckManager(sm))
        return FALSE;
    // A read hold lets several requests run side by side, and it keeps XsmClose from destroying
    // the device during the driver call.
    plex::sm::RwHold hold(sm, plex::sm::RwHold::kRead);
    if (!plex::sm::CheckOpen(sm, "AUTHENTICATE"))
        return FALSE;
    X_BOOL result = sm->device != nullptr ? XsmDriverDeviceAuthenticate(sm->device, credentials)
                                          : DecideWithoutDevice(sm, credentials);
    plex::sm::Trace(sm, "<AUTHENTICATE> - SM authentication was %s successful\n",
                    result ? "" : "not");
    return result;
}

X_BOOL XsmAuthorize(Xsm sm, X_INT4 count, X_INT4 *resources, X_INT4 *raids,
                    XsmCredentials credentials, X_INT4 *results) {
    if (!plex::sm::PrepareAuthorize(sm, count, resources, raids, results))
        return FALSE;
    plex::sm::RwHold hold(sm, plex::sm::RwHold::kRead);
    if (!plex::sm::CheckOpen(sm, "AUTHORIZE"))
        return FALSE;
    // Without a device the decision covers the request as a whole, and the result words stay at
    // the 0 that PrepareAuthorize gave them, even when the call returns TRUE.
    X_BOOL result = sm->device != nullptr ? XsmDriverDeviceAuthorize(sm->device, count, resources,
                                                                     raids, credentials, results)
                                          : DecideWithoutDevice(sm, credentials);
    plex::sm::Trace(sm, "<AUTHORIZE> - SM authorization was %s successful\n", result ? "" : "not");
    return result;
}

X_BOOL XsmChallenge(Xsm /*sm*/, X_PTR challenge, X_INT4 /*challenge_size*/, X_INT4 *response_size) {
    if (!plex::sm::Initialised())
        return Fail(X_ERR_SM_NOT_INITIALIZED);
    // The manager argument is not looked at, so it may be NULL. Only a NULL challenge is accepted,
    // answered with a response size of 0; another one is refused before response_size is checked.
    if (challenge != nullptr)
        return Fail(X_ERR_SM_CHALLENGE_REFUSED);
    if (response_size == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *response_size = 0;
    return TRUE;
}
