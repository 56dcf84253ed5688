// The subject facade's own check, and the fixed queue mode of sessions.
#include <plexcore/ipc/subject.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>

namespace {

X_BOOL Fail(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

} // namespace

X_BOOL XipcSubjectMatch(X_CONST_STR subject, X_CONST_STR pattern, X_INT4 *result) {
    if (subject == nullptr || pattern == nullptr || result == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Only absolute names are matched here; a relative one needs its prefix first.
    if (subject[0] != '/' || pattern[0] != '/')
        return Fail(X_ERR_VALUE_INVALID);
    return XsubjectMatch(subject, pattern, result);
}

X_BOOL XipcWinSessionSetQueueMode(Xedm session, X_INT4 mode) {
    if (session == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (mode != 0 && mode != 1)
        return Fail(X_ERR_VALUE_INVALID);
    return TRUE;
}

X_BOOL XipcWinSessionGetQueueMode(Xedm session, X_INT4 *mode) {
    if (session == nullptr || mode == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *mode = 1;
    return TRUE;
}
