// The product's name and registry key, set once by the application.
#include <plexcore/ut/frame.h>
#include <plexcore/ut/sync.h>

#include "foundation/sync/sync.h"

namespace {

// Under the process mutex.
X_CONST_STR product_name = "Vantorel";
X_CONST_STR product_key = "Software\\Ombrix Software Inc.\\Vantorel";

} // namespace

X_BOOL XutProductInit(X_CONST_STR name, X_CONST_STR key) {
    plex::ut::ProcessLock lock;
    product_name = name;
    product_key = key;
    return TRUE;
}

X_CONST_STR XutGetProductName(void) {
    plex::ut::ProcessLock lock;
    X_CONST_STR name = product_name;
    return name;
}

X_CONST_STR XutGetProductKey(void) {
    plex::ut::ProcessLock lock;
    X_CONST_STR key = product_key;
    return key;
}
