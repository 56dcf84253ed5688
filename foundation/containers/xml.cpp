// XML text values: an owned copy, or the caller's text borrowed read-only.
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>

#include "foundation/core/alloc.h"

// Keeps one text per value with a flag for who owns it; the flag decides whether the text may be
// replaced and whether it is freed with the value. Both creators end in Make, and a clone goes
// through the copying creator, so it owns its text even when its source borrows. The getter hands
// out the stored pointer itself, so a caller's pointer to an owned text goes stale once the text
// is set anew or the value destroyed.
struct XutXmlStruct {
    X_INT4 is_static;
    X_STR text;
};

namespace {

XutXml Make(X_STR text, X_INT4 is_static) {
    auto *value = static_cast<XutXml>(X_MALLOC(sizeof(XutXmlStruct)));
    // An owned copy has no other holder yet, so it is released here; borrowed text stays with the
    // caller.
    if (value == nullptr) {
        if (!is_static)
            X_FREE(text);
        return nullptr;
    }
    value->is_static = is_static;
    value->text = text;
    return value;
}

} // namespace

XutXml XutXmlCreate(X_CONST_STR text) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_STR copy = XutStrDup(text);
    return copy != nullptr ? Make(copy, 0) : nullptr;
}

XutXml XutXmlCreateStatic(X_STR text) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return Make(text, 1);
}

XutXml XutXmlClone(XutXml value) {
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return XutXmlCreate(value->text);
}

X_BOOL XutXmlGetStr(XutXml value, X_STR *text) {
    if (value == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *text = value->text;
    return TRUE;
}

X_BOOL XutXmlSetStr(XutXml value, X_CONST_STR text) {
    if (value == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (value->is_static) {
        XutErrNumSet(X_ERR_READ_ONLY);
        return FALSE;
    }
    // Copy before freeing: text may be the value's own.
    X_STR copy = XutStrDup(text);
    if (copy == nullptr)
        return FALSE;
    X_FREE(value->text);
    value->text = copy;
    return TRUE;
}

X_BOOL XutXmlDestroy(XutXml value) {
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!value->is_static)
        X_FREE(value->text);
    value->text = nullptr;
    X_FREE(value);
    return TRUE;
}
