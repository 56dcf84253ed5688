// Security manager: asynchronous requests, their completion data and the processor thread
// that carries them out.
#include <plexcore/ut/err.h>

#include <cstdio>

#include "client/security/sm.h"
#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/sync/sync.h"

namespace {

using plex::ut::Fail;

// What the opener and the processor thread share while the thread starts. The processor
// frees it when it ends after a good start; after a failed start the opener does, once the
// thread is gone.
struct StartRecord {
    XutCond cond;
    XutMutex mutex;
    Xsm sm;
    bool done;
    X_INT4 error; // why the processor's manager could not be made, else 0
};

// A copy of count words in a block of its own (NULL for none); false with error 30.
bool CopyWords(const X_INT4 *words, X_INT4 count, X_INT4 **copy) {
    *copy = nullptr;
    if (count == 0)
        return true;
    *copy = static_cast<X_INT4 *>(X_MALLOC(sizeof(X_INT4) * static_cast<X_SIZE>(count)));
    if (*copy == nullptr)
        return plex::core::OutOfMemory(false);
    for (X_INT4 i = 0; i < count; ++i)
        (*copy)[i] = words[i];
    return true;
}

X_PTR EventData(X_PTR thing) {
    X_PTR data = nullptr;
    XedmEventGetData(static_cast<XedmEvent>(thing), &data);
    return data;
}

// Nothing to do: the event only wakes the processor out of its wait.
X_INT4 WakeUp(X_PTR, XedmCallData *, X_PTR) {
    return 0;
}

// In the caller's thread: the completion, then the data goes.
X_INT4 AuthenticateDone(X_PTR thing, XedmCallData *, X_PTR argument) {
    auto data = static_cast<XsmAuthenticateCompletionData>(EventData(thing));
    data->completion(static_cast<Xsm>(argument), data, data->argument);
    XsmAuthenticateCompletionDataDestroy(&data);
    return 0;
}

X_INT4 AuthorizeDone(X_PTR thing, XedmCallData *, X_PTR argument) {
    auto data = static_cast<XsmAuthorizeCompletionData>(EventData(thing));
    data->completion(static_cast<Xsm>(argument), data, data->argument);
    XsmAuthorizeCompletionDataDestroy(&data);
    return 0;
}

// In the processor thread: the request on the data's own copies, then the answer travels
// to the caller's manager. An answer that cannot travel is dropped with its data.
X_INT4 AuthenticateRequest(X_PTR thing, XedmCallData *, X_PTR argument) {
    auto sm = static_cast<Xsm>(argument);
    auto data = static_cast<XsmAuthenticateCompletionData>(EventData(thing));
    data->status = XsmAuthenticate(sm, data->credentials);
    data->error = data->status ? 0 : XutErrNumGet();
    if (XedmEventAdd(data->edm, data, AuthenticateDone, sm) == nullptr)
        XsmAuthenticateCompletionDataDestroy(&data);
    return 0;
}

X_INT4 AuthorizeRequest(X_PTR thing, XedmCallData *, X_PTR argument) {
    auto sm = static_cast<Xsm>(argument);
    auto data = static_cast<XsmAuthorizeCompletionData>(EventData(thing));
    data->status = XsmAuthorize(sm, data->count, data->resources, data->raids, data->credentials,
                                data->results);
    data->error = data->status ? 0 : XutErrNumGet();
    if (XedmEventAdd(data->edm, data, AuthorizeDone, sm) == nullptr)
        XsmAuthorizeCompletionDataDestroy(&data);
    return 0;
}

X_UINT4 Processor(X_PTR arg) {
    auto *start = static_cast<StartRecord *>(arg);
    Xsm sm = start->sm;
    XutMutexLock(start->mutex, -1.0);
    char name[64];
    std::snprintf(name, sizeof name, "SM Async Processor <%lx>",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sm)));
    Xedm edm = XedmCreate(name);
    start->error = edm != nullptr ? 0 : XutErrNumGet();
    sm->processor_edm.store(edm, std::memory_order_release);
    start->done = true;
    // Set before the mutex goes: the opener frees nothing of the record it waits on.
    XutCondWakeAll(start->cond);
    XutMutexUnlock(start->mutex);
    if (edm == nullptr)
        return 1;
    while (sm->closed.load(std::memory_order_acquire) == 0)
        XedmDispatch(edm, 1.0);
    // Every request posted before the close marked the manager is listed by now: each
    // completes, refused by the closed manager, so that no caller waits for ever.
    while (XedmDispatch(edm, 0.0)) {
    }
    sm->processor_edm.store(nullptr, std::memory_order_release);
    XedmDestroy(edm);
    XutCondDestroy(start->cond);
    XutMutexDestroy(start->mutex);
    X_FREE(start);
    return 0;
}

// Posts a request to the processor: FALSE with 4001 when posted; otherwise the data goes
// (through destroy) and the add's error stands.
template <typename Data>
X_BOOL Post(Xsm sm, Data data, XedmCallbackFunc handler, X_BOOL (*destroy)(Data *)) {
    Xedm edm = sm->processor_edm.load(std::memory_order_acquire);
    if (XedmEventAdd(edm, data, handler, sm) != nullptr)
        return Fail(X_ERR_OPERATION_PENDING);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    destroy(&data);
    XutErrNumRestore(state);
    return FALSE;
}

} // namespace

bool plex::sm::StartProcessor(Xsm sm) noexcept {
    auto *start = static_cast<StartRecord *>(X_CALLOC(sizeof(StartRecord)));
    if (start == nullptr)
        return plex::core::OutOfMemory(false);
    start->sm = sm;
    start->cond = XutCondCreate();
    start->mutex = XutMutexCreateFast(0);
    XutThread thread = nullptr;
    if (start->cond != nullptr && start->mutex != nullptr)
        thread = XutThreadCreate(Processor, start, 0);
    if (thread == nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        if (start->cond != nullptr)
            XutCondDestroy(start->cond);
        if (start->mutex != nullptr)
            XutMutexDestroy(start->mutex);
        X_FREE(start);
        XutErrNumRestore(state);
        return false;
    }
    sm->processor = thread;
    XutMutexLock(start->mutex, -1.0);
    while (!start->done)
        XutCondWait(start->cond, start->mutex, -1.0);
    X_INT4 error = start->error;
    XutMutexUnlock(start->mutex);
    if (error == 0)
        return true;
    // The thread ends at once; the record is the opener's now.
    XutThreadWait(thread, nullptr);
    sm->processor = nullptr;
    XutCondDestroy(start->cond);
    XutMutexDestroy(start->mutex);
    X_FREE(start);
    return Fail(error);
}

void plex::sm::StopProcessor(Xsm sm) noexcept {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Without the wake-up (no memory) the processor notices within its 1-second wait.
    Xedm edm = sm->processor_edm.load(std::memory_order_acquire);
    if (edm != nullptr)
        XedmEventAdd(edm, nullptr, WakeUp, nullptr);
    XutThreadWait(sm->processor, nullptr);
    sm->processor = nullptr;
    XutErrNumRestore(state);
}

X_BOOL XsmAuthenticateEx(Xsm sm, XsmCredentials credentials, Xedm edm,
                         XsmAuthenticateCompletionFunc completion, X_PTR argument) {
    if (!plex::sm::CheckManager(sm))
        return FALSE;
    plex::sm::RwHold hold(sm, plex::sm::RwHold::kRead);
    if (!plex::sm::CheckOpen(sm, "AUTHENTICATEEX"))
        return FALSE;
    if (sm->processor == nullptr)
        return XsmAuthenticate(sm, credentials);
    if (edm == nullptr || completion == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    XsmAuthenticateCompletionData data = nullptr;
    if (!XsmAuthenticateCompletionDataCreate(edm, credentials, completion, argument, &data))
        return FALSE;
    return Post(sm, data, AuthenticateRequest, XsmAuthenticateCompletionDataDestroy);
}

X_BOOL XsmAuthorizeEx(Xsm sm, X_INT4 count, X_INT4 *resources, X_INT4 *raids,
                      XsmCredentials credentials, X_INT4 *results, Xedm edm,
                      XsmAuthorizeCompletionFunc completion, X_PTR argument) {
    if (!plex::sm::PrepareAuthorize(sm, count, resources, raids, results))
        return FALSE;
    plex::sm::RwHold hold(sm, plex::sm::RwHold::kRead);
    if (!plex::sm::CheckOpen(sm, "AUTHORIZEEX"))
        return FALSE;
    if (sm->processor == nullptr)
        return XsmAuthorize(sm, count, resources, raids, credentials, results);
    if (edm == nullptr || completion == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    XsmAuthorizeCompletionData data = nullptr;
    if (!XsmAuthorizeCompletionDataCreate(edm, count, resources, raids, credentials, results,
                                          completion, argument, &data))
        return FALSE;
    return Post(sm, data, AuthorizeRequest, XsmAuthorizeCompletionDataDestroy);
}

X_BOOL XsmAuthenticateCompletionDataCreate(Xedm edm, XsmCredentials credentials,
                                           XsmAuthenticateCompletionFunc completion, X_PTR argument,
                                           XsmAuthenticateCompletionData *data) {
    if (data == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    auto made = static_cast<XsmAuthenticateCompletionData>(
        X_CALLOC(sizeof(XsmAuthenticateCompletionDataStruct)));
    if (made == nullptr)
        return plex::core::OutOfMemory(FALSE);
    if (!XsmCredentialsClone(credentials, &made->credentials)) {
        X_FREE(made);
        return FALSE;
    }
    made->edm = edm;
    made->completion = completion;
    made->argument = argument;
    *data = made;
    return TRUE;
}

X_BOOL XsmAuthorizeCompletionDataCreate(Xedm edm, X_INT4 count, X_INT4 *resources, X_INT4 *raids,
                                        XsmCredentials credentials, X_INT4 *results,
                                        XsmAuthorizeCompletionFunc completion, X_PTR argument,
                                        XsmAuthorizeCompletionData *data) {
    if (data == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (count < 0)
        return Fail(X_ERR_VALUE_INVALID);
    if (count > 0 && (resources == nullptr || raids == nullptr || results == nullptr))
        return Fail(X_ERR_NULL_POINTER);
    auto made =
        static_cast<XsmAuthorizeCompletionData>(X_CALLOC(sizeof(XsmAuthorizeCompletionDataStruct)));
    if (made == nullptr)
        return plex::core::OutOfMemory(FALSE);
    made->count = count;
    if (!CopyWords(resources, count, &made->resources) || !CopyWords(raids, count, &made->raids) ||
        !CopyWords(results, count, &made->results) ||
        !XsmCredentialsClone(credentials, &made->credentials)) {
        XsmAuthorizeCompletionDataDestroy(&made);
        return FALSE;
    }
    made->edm = edm;
    made->completion = completion;
    made->argument = argument;
    *data = made;
    return TRUE;
}

X_BOOL XsmAuthenticateCompletionDataDestroy(XsmAuthenticateCompletionData *data) {
    if (data == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (*data == nullptr)
        return TRUE;
    XsmCredentialsDestroy(&(*data)->credentials);
    X_FREE(*data);
    *data = nullptr;
    return TRUE;
}

X_BOOL XsmAuthorizeCompletionDataDestroy(XsmAuthorizeCompletionData *data) {
    if (data == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (*data == nullptr)
        return TRUE;
    XsmCredentialsDestroy(&(*data)->credentials);
    X_FREE((*data)->resources);
    X_FREE((*data)->raids);
    X_FREE((*data)->results);
    X_FREE(*data);
    *data = nullptr;
    return TRUE;
}
