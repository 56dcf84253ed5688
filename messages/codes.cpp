// Field type codes and their names.
#include <plexcore/msg/codes.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/strutil.h>

namespace {

// Names of codes 1 to 31, then of codes 64 to 77, in code order.
constexpr const char *kLowNames[] = {"char",
                                     "binary",
                                     "str",
                                     "str_array",
                                     "int2",
                                     "int2_array",
                                     "int4",
                                     "int4_array",
                                     "int8",
                                     "int8_array",
                                     "real4",
                                     "real4_array",
                                     "real8",
                                     "real8_array",
                                     "real16",
                                     "real16_array",
                                     "msg",
                                     "msg_array",
                                     "group",
                                     "bool",
                                     "id",
                                     "verbose",
                                     "delivery_mode",
                                     "dest",
                                     "priority",
                                     "sender",
                                     "type",
                                     "user_prop",
                                     "dest_router",
                                     "scope",
                                     "delivery_timeout"};
constexpr const char *kHighNames[] = {
    "guid",      "guid_array",      "msgid", "msgid_array", "wstr",    "wstr_array",    "xml",
    "timestamp", "timestamp_array", "utf8",  "utf8_array",  "boolean", "boolean_array", "byte"};

constexpr X_INT4 kLowFirst = 1;
constexpr X_INT4 kLowCount = sizeof kLowNames / sizeof kLowNames[0];
constexpr X_INT4 kHighFirst = 64;
constexpr X_INT4 kHighCount = sizeof kHighNames / sizeof kHighNames[0];
static_assert(kLowCount == 31 && kHighCount == 14);

} // namespace

X_BOOL XmsgFtToStr(X_INT4 code, X_CONST_STR *name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (code >= kLowFirst && code < kLowFirst + kLowCount) {
        *name = kLowNames[code - kLowFirst];
        return TRUE;
    }
    if (code >= kHighFirst && code < kHighFirst + kHighCount) {
        *name = kHighNames[code - kHighFirst];
        return TRUE;
    }
    XutErrNumSet(X_ERR_FIELD_TYPE_INVALID);
    return FALSE;
}

X_BOOL XmsgStrToFt(X_CONST_STR name, X_INT4 *code) {
    if (name == nullptr || code == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (X_INT4 i = 0; i < kLowCount; i++)
        if (XutStrCmpi(name, kLowNames[i]) == 0) {
            *code = kLowFirst + i;
            return TRUE;
        }
    for (X_INT4 i = 0; i < kHighCount; i++)
        if (XutStrCmpi(name, kHighNames[i]) == 0) {
            *code = kHighFirst + i;
            return TRUE;
        }
    XutErrNumSet(X_ERR_FIELD_TYPE_INVALID);
    return FALSE;
}
