// Fixture security driver modules for the driver registry's tests, one source built into
// several modules. PLEX_SD_NAME is the name the entry point registers (none: it registers
// nothing); PLEX_SD_NO_ENTRY leaves the entry point out; PLEX_SD_RESPONSE makes it answer
// with a response; PLEX_SD_REFUSE makes it fail with an error of its own. Each module tells
// the test program that it was loaded and how its entry point was called, through hooks the
// test program exports.
#include <plexcore/ipc/sm.h>
#include <plexcore/ut/err.h>

#include <dlfcn.h>

#ifndef PLEX_SD_TAG
#error PLEX_SD_TAG names the module to the test program
#endif

namespace {

template <typename Hook> Hook FindHook(const char *name) {
    return reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, name));
}

__attribute__((constructor)) void Loaded() {
    auto hook = FindHook<void (*)(const char *)>("plexTestSecurityModuleLoaded");
    if (hook != nullptr)
        hook(PLEX_SD_TAG);
}

#ifdef PLEX_SD_NAME
// The device handle is the address of a count of the module's live devices.
int live_devices = 0;

X_BOOL CreateDevice(X_PTR *handle) {
    ++live_devices;
    *handle = &live_devices;
    return TRUE;
}
// Accepts credentials of type 1 whose data is "secret".
X_BOOL Authenticate(X_PTR handle, XsmCredentials credentials) {
    static const unsigned char secret[] = {'s', 'e', 'c', 'r', 'e', 't'};
    if (handle != &live_devices || credentials == nullptr || credentials->type != 1 ||
        credentials->length != 6)
        return FALSE;
    for (int i = 0; i < 6; i++)
        if (credentials->data[i] != secret[i])
            return FALSE;
    return TRUE;
}
// Each result is its resource plus its raid.
X_BOOL Authorize(X_PTR handle, X_INT4 count, X_INT4 *resources, X_INT4 *raids, XsmCredentials,
                 X_INT4 *results) {
    if (handle != &live_devices)
        return FALSE;
    for (X_INT4 i = 0; i < count; i++)
        results[i] = resources[i] + raids[i];
    return TRUE;
}
X_BOOL DestroyDevice(X_PTR *handle) {
    --live_devices;
    *handle = nullptr;
    return TRUE;
}
#endif

} // namespace

#ifndef PLEX_SD_NO_ENTRY
extern "C" X_API X_BOOL XsdInit(int version, char *challenge, int challenge_length, char *response,
                                int *response_length) {
    (void)challenge;
    (void)response;
    auto hook = FindHook<void (*)(const char *, int, int, int)>("plexTestSecurityModuleInit");
    if (hook != nullptr)
        hook(PLEX_SD_TAG, version, challenge_length, *response_length);
#ifdef PLEX_SD_REFUSE
    XutErrNumSet(X_ERR_VERIFY_FAILED);
    return FALSE;
#else
#ifdef PLEX_SD_NAME
    if (!XsmDriverCreate(PLEX_SD_NAME, CreateDevice, Authenticate, Authorize, DestroyDevice))
        return FALSE;
#endif
#ifdef PLEX_SD_RESPONSE
    *response_length = 16;
#else
    *response_length = 0;
#endif
    return TRUE;
#endif
}
#endif
