// Fixture link driver plug-ins for the loader's tests, one source built into several
// libraries: PLEX_DRIVER names the protocol the entry point registers (none: it registers
// nothing), PLEX_NO_ENTRY leaves the entry point out, PLEX_PAUSED_DEFAULTS makes it add
// many default definitions after the test's pause hook returns.
#include <plexcore/conn/link.h>

#include <cstdio>
#include <dlfcn.h>

#ifdef PLEX_DRIVER
namespace {

X_BOOL Create(XipcLink, X_CONST_STR, X_CONST_STR) {
    return FALSE;
}
X_BOOL Accept(XipcLink, XipcLink) {
    return FALSE;
}
X_BOOL Destroy(XipcLink) {
    return TRUE;
}
X_BOOL Check(XipcLink, X_INT4, X_REAL8) {
    return FALSE;
}
X_INT4 Send(XipcLink, const void *, X_INT4) {
    return -1;
}
X_INT4 Recv(XipcLink, void *, X_INT4) {
    return -1;
}
X_BOOL SetBlockMode(XipcLink, X_INT4) {
    return TRUE;
}
X_BOOL GetMultiplexSource(XipcLink, uintptr_t *) {
    return FALSE;
}

} // namespace
#endif

#ifndef PLEX_NO_ENTRY
extern "C" X_API X_BOOL XipcLinkDriverInit(X_CONST_STR protocol, X_INT4 version, X_PTR) {
#ifdef PLEX_DRIVER
    if (version != 1)
        return FALSE;
    XipcLinkDriver driver =
        XipcLinkDriverCreate(protocol, 0, 1, Create, Create, Accept, Destroy, Check, Send, Recv,
                             SetBlockMode, GetMultiplexSource, nullptr, 0);
    if (driver == nullptr)
        return FALSE;
#ifdef PLEX_PAUSED_DEFAULTS
    // The test lets the entry point go on once another thread reads the new driver.
    auto pause = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "plexTestLinkPluginPause"));
    if (pause != nullptr)
        pause();
    for (int i = 0; i < 64; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "name%d", i);
        XipcLinkDefaultCreate(driver, name, "9");
    }
#endif
    return XipcLinkDefaultCreate(driver, "REridira", "7777") != nullptr;
#else
    (void)protocol;
    (void)version;
    return TRUE;
#endif
}
#endif
