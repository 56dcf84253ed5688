// The product's name and registry key, set once by the application.
#include <plexcore/ut/frame.h>
#include <plexcore/ut/sync.h>

namespace {

// Under the process mutex.
X_CONST_STR product_name = "Vantorel";
X_CONST_STR product_key = "Software\\Ombrix Software Inc.\\Vantorel";

} // namespace

X_BOOL XutProductInit(X_CONST_STR name, X_CONST_STR key) {
    XutProcessMutexLock();
    product_name = name;
    product_key = key;
    XutProcessMutexUnlock();
    return TRUE;
}

X_CONST_STR XutGetProductName(void) {
    XutProcessMutexLock();
    X_CONST_STR name = product_name;
    XutProcessMutexUnlock();
    return name;
}

X_CONST_STR XutGetProductKey(void) {
    XutProcessMutexLock();
    X_CONST_STR key = product_key;
    XutProcessMutexUnlock();
    return key;
}
