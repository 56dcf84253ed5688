// Internal view of the key table: the retired default functions every record holds.
#pragma once

#include <plexcore/msg/mtkey.h>

// Each raises a fatal error; when the fatal path returns they give NULL.
Xmsg msgDefaultEncryptFuncInternal(Xmsg msg, X_PTR arg);
Xmsg msgDefaultDecryptFuncInternal(Xmsg msg, X_PTR arg);
