// Monitor calls of the default-connection family that need no connection.
#include <plexcore/ipc/mon.h>

X_BOOL XipcMonGetIdentStr(X_STR *text) {
    return XipcSrvMonGetIdentStr(text);
}

X_BOOL XipcMonSetIdentStr(X_CONST_STR text) {
    return XipcSrvMonSetIdentStr(text);
}
