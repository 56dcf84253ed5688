// Extension fields: the application's named values in the connection's extension poll
// result, set, updated and deleted under the monitor table lock.
#include <plexcore/ipc/mon.h>
#include <plexcore/msg/named.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/rwmutex.h>

#include "client/mon/core.h"
#include "foundation/core/err.h"

namespace {

using plex::ut::Fail;

// The extension lock for writing, when the record has one (thread mode).
class ExtWriteHold {
  public:
    explicit ExtWriteHold(XipcSrvMon mon) : lock_(mon->ext_lock) {
        if (lock_ != nullptr)
            XutRwMutexWriteLock(lock_);
    }
    ~ExtWriteHold() {
        if (lock_ != nullptr)
            XutRwMutexUnlock(lock_);
    }
    ExtWriteHold(const ExtWriteHold &) = delete;
    ExtWriteHold &operator=(const ExtWriteHold &) = delete;

  private:
    XutRwMutex lock_;
};

// Updates the field of the name in place, or adds it at the end: the message layer's
// result. add and update take (message, name) and the value the caller bound.
template <typename Add, typename Update>
X_BOOL Set(XipcSrvConn srv, X_CONST_STR name, Add add, Update update) {
    if (srv == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::ipc::MonTableHold hold;
    XipcSrvMon mon = ipcSrvMonGet(srv);
    if (mon == nullptr)
        return FALSE;
    ExtWriteHold write(mon);
    X_INT4 exists = FALSE;
    if (!XmsgExistsNamed(mon->ext_result, name, &exists))
        return FALSE;
    return exists ? update(mon->ext_result, name) : add(mon->ext_result, name);
}

} // namespace

// A scalar setter: the value passed on as it is.
#define PLEX_EXT_SCALAR(Suffix, Type)                                                              \
    X_BOOL XipcSrvMonExtSet##Suffix(XipcSrvConn srv, X_CONST_STR name, Type value) {               \
        return Set(                                                                                \
            srv, name, [&](Xmsg m, X_CONST_STR n) { return XmsgAddNamed##Suffix(m, n, value); },   \
            [&](Xmsg m, X_CONST_STR n) { return XmsgUpdateNamed##Suffix(m, n, value); });          \
    }
// An array setter: the values and their count (bytes for binary).
#define PLEX_EXT_ARRAY(Suffix, Field, Type)                                                        \
    X_BOOL XipcSrvMonExtSet##Suffix(XipcSrvConn srv, X_CONST_STR name, Type values,                \
                                    X_INT4 count) {                                                \
        return Set(                                                                                \
            srv, name,                                                                             \
            [&](Xmsg m, X_CONST_STR n) { return XmsgAddNamed##Field(m, n, values, count); },       \
            [&](Xmsg m, X_CONST_STR n) { return XmsgUpdateNamed##Field(m, n, values, count); });   \
    }

PLEX_EXT_ARRAY(Binary, Binary, const void *)
PLEX_EXT_SCALAR(Str, X_CONST_STR)
PLEX_EXT_ARRAY(StrArray, StrArray, X_CONST_STR const *)
PLEX_EXT_SCALAR(Int2, X_INT2)
PLEX_EXT_ARRAY(Int2Array, Int2Array, const X_INT2 *)
PLEX_EXT_SCALAR(Int4, X_INT4)
PLEX_EXT_ARRAY(Int4Array, Int4Array, const X_INT4 *)
PLEX_EXT_SCALAR(Int8, X_INT8)
PLEX_EXT_ARRAY(Int8Array, Int8Array, const X_INT8 *)
PLEX_EXT_SCALAR(Real4, X_REAL4)
PLEX_EXT_ARRAY(Real4Array, Real4Array, const X_REAL4 *)
PLEX_EXT_SCALAR(Real8, X_REAL8)
PLEX_EXT_ARRAY(Real8Array, Real8Array, const X_REAL8 *)
PLEX_EXT_SCALAR(Real16, X_REAL16)
PLEX_EXT_ARRAY(Real16Array, Real16Array, const X_REAL16 *)
PLEX_EXT_SCALAR(Utf8, X_CONST_STR)
PLEX_EXT_ARRAY(Utf8Array, Utf8Array, X_CONST_STR const *)
PLEX_EXT_SCALAR(Bool, X_BOOL)
PLEX_EXT_ARRAY(BoolArray, BoolArray, const X_BOOL *)

#undef PLEX_EXT_SCALAR
#undef PLEX_EXT_ARRAY

X_BOOL XipcSrvMonExtDelete(XipcSrvConn srv, X_CONST_STR name) {
    if (srv == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // The extension lock is not taken: the table lock keeps the responder out.
    plex::ipc::MonTableHold hold;
    XipcSrvMon mon = ipcSrvMonGet(srv);
    if (mon == nullptr)
        return FALSE;
    return XmsgDeleteNamedField(mon->ext_result, name);
}
