// Field type codes and their names.
#include <plexcore/msg/codes.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/strutil.h>

#include <cstddef>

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
// Position decides the code, so a name inserted in the middle would shift all codes after it.
constexpr const char *kHighNames[] = {
    "guid",      "guid_array",      "msgid", "msgid_array", "wstr",    "wstr_array",    "xml",
    "timestamp", "timestamp_array", "utf8",  "utf8_array",  "boolean", "boolean_array", "byte"};

constexpr X_INT4 kLowFirst = 1;
constexpr X_INT4 kLowCount = sizeof kLowNames / sizeof kLowNames[0];
constexpr X_INT4 kHighFirst = 64;
constexpr X_INT4 kHighCount = sizeof kHighNames / sizeof kHighNames[0];
// Stops the build when a name is added or lost without the ranges being reconsidered.
static_assert(kLowCount == 31 && kHighCount == 14);

} // namespace

X_BOOL XmsgFtToStr(X_INT4 code, X_CONST_STR *name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Code 7 reads entry 6, "int4".
    if (code >= kLowFirst && code < kLowFirst + kLowCount) {
        *name = kLowNames[code - kLowFirst];
        return TRUE;
    }
    // Code 70 reads entry 6 of the high table, "xml". Codes 32 to 63 lie between the tables and
    // fall through to the error, as do 0, negative codes and those above 77.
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
    // The whole name is compared without regard to case, so "Int4" matches at i = 6 and gives code
    // 7, and "bool" (20) is not confused with "boolean" (75).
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
    // The caller's code is left untouched when no name matches.
    XutErrNumSet(X_ERR_FIELD_TYPE_INVALID);
    return FALSE;
}

namespace {

// The index is the code here, starting at 0: "ordered" is 3.
constexpr const char *kDeliveryModeNames[] = {"best_effort", "some", "all", "ordered",
                                              "persistent"};
constexpr const char *kLbModeNames[] = {"none", "round_robin", "weighted", "sorted"};

// The name of a code; a code outside the table (negative ones too) is tested before the
// out pointer.
template <size_t N>
X_BOOL CodeToName(const char *const (&names)[N], X_INT4 code, X_CONST_STR *name) {
    // N is deduced from the array, so the limit follows the table. The unsigned cast folds both
    // bounds into one test: -1 becomes 4294967295 and fails. As the code is tested first, a bad
    // code with a NULL out pointer gives X_ERR_VALUE_INVALID, whereas XmsgFtToStr reports the
    // pointer.
    if (static_cast<X_UINT4>(code) >= N) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *name = names[code];
    return TRUE;
}

// The code whose name (or alias) equals the text without regard to case.
template <size_t N>
X_BOOL NameToCode(const char *const (&names)[N], X_CONST_STR name, X_INT4 *code,
                  const char *alias = nullptr, X_INT4 alias_code = 0) {
    // Unlike CodeToName, the pointers come first here, because the name has to be read before
    // anything can be judged.
    if (name == nullptr || code == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The first match wins and its index is the code, so "Round_Robin" gives 1 in the balancing
    // table.
    for (size_t i = 0; i < N; i++)
        if (XutStrCmpi(name, names[i]) == 0) {
            *code = static_cast<X_INT4>(i);
            return TRUE;
        }
    // The alias is tried only after the table, and a caller that passes none skips this step.
    if (alias != nullptr && XutStrCmpi(name, alias) == 0) {
        *code = alias_code;
        return TRUE;
    }
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}

} // namespace

X_BOOL XmsgDeliveryModeToStr(X_INT4 code, X_CONST_STR *name) {
    // Valid codes are 0 to 4, from "best_effort" to "persistent".
    return CodeToName(kDeliveryModeNames, code, name);
}

X_BOOL XmsgStrToDeliveryMode(X_CONST_STR name, X_INT4 *code) {
    return NameToCode(kDeliveryModeNames, name, code);
}

X_BOOL XmsgLbModeToStr(X_INT4 code, X_CONST_STR *name) {
    return CodeToName(kLbModeNames, code, name);
}

// "fifo" is a further name of weighted balancing.
X_BOOL XmsgStrToLbMode(X_CONST_STR name, X_INT4 *code) {
    // The 2 must stay the index of "weighted" in kLbModeNames. The alias works one way only:
    // "fifo" gives 2, and XmsgLbModeToStr turns 2 back into "weighted".
    return NameToCode(kLbModeNames, name, code, "fifo", 2);
}
