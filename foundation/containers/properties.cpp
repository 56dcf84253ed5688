// Property lists: case-insensitive names with string values, each kept in a record
// whose name copy is also the table's key.
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>

#include "foundation/core/alloc.h"

namespace {

// Stores each property as one record that owns copies of its name and value, in a hash keyed by
// the name in the record. Setting a property builds the new record, takes out and frees the old
// one, and then inserts, so that a key does not outlast its entry. Lookups hand back the stored
// value itself, which is good until that property is set again or removed, or the list is reset or
// destroyed.
X_INT4 FreeProperty(X_PTR, X_PTR record, X_PTR) {
    auto *property = static_cast<XutProperty *>(record);
    X_FREE(property->name);
    X_FREE(property->value);
    X_FREE(property);
    return 0;
}

// Going through XutPropertiesSet gives the destination its own copies and replaces a property of
// the same name.
X_INT4 CopyInto(X_PTR, X_PTR record, X_PTR destination) {
    auto *property = static_cast<XutProperty *>(record);
    XutPropertiesSet(static_cast<XutProperties>(destination), property->name, property->value);
    return 0;
}

} // namespace

XutProperties XutPropertiesCreate(void) {
    return XutHashCreateStri(4);
}

// A null value removes the property, and removing a name that is not there still returns TRUE.
X_BOOL XutPropertiesSet(XutProperties list, X_CONST_STR name, X_CONST_STR value) {
    if (list == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The copies come first: name or value may be the very strings about to be freed.
    XutProperty *added = nullptr;
    if (value != nullptr) {
        added = static_cast<XutProperty *>(X_CALLOC(sizeof(XutProperty)));
        if (added != nullptr) {
            added->name = XutStrDup(name);
            added->value = XutStrDup(value);
        }
        if (added == nullptr || added->name == nullptr || added->value == nullptr) {
            // A refused allocation leaves the list as it was.
            if (added != nullptr)
                FreeProperty(nullptr, added, nullptr);
            XutErrNumSet(X_ERR_NO_MEMORY);
            return FALSE;
        }
    }
    // The entry must leave the table before its record is freed, because its key is the name
    // inside that record.
    auto *old = static_cast<XutProperty *>(XutHashDelete(list, const_cast<X_STR>(name)));
    if (old != nullptr)
        FreeProperty(nullptr, old, nullptr);
    if (added != nullptr && !XutHashInsert(list, added->name, added)) {
        FreeProperty(nullptr, added, nullptr);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    return TRUE;
}

// A name that is not in the list gives null with no error set here, unlike a null argument.
X_STR XutPropertiesGet(XutProperties list, X_CONST_STR name) {
    if (list == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    auto *property = static_cast<XutProperty *>(XutHashLookup(list, const_cast<X_STR>(name)));
    return property != nullptr ? property->value : nullptr;
}

// The default is handed back as given, not copied. A null list or name gives null and an error,
// not the default.
X_STR XutPropertiesGetDefault(XutProperties list, X_CONST_STR name, X_STR default_value) {
    if (list == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    auto *property = static_cast<XutProperty *>(XutHashLookup(list, const_cast<X_STR>(name)));
    return property != nullptr ? property->value : default_value;
}

X_BOOL XutPropertiesGetCount(XutProperties list, X_INT4 *count) {
    if (list == nullptr || count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *count = XutHashGetSize(list);
    return TRUE;
}

// func gets the name as key and the XutProperty record, not the bare value string, as value.
X_INT4 XutPropertiesTraverse(XutProperties list, XutHashTraverseFunc func, X_PTR arg) {
    return XutHashTraverse(list, func, arg);
}

// Merges: properties of the destination whose names the source lacks stay as they are.
X_BOOL XutPropertiesCopy(XutProperties source, XutProperties destination) {
    if (source == nullptr || destination == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A list copied onto itself already holds every property it would set.
    if (source == destination)
        return TRUE;
    XutHashTraverse(source, CopyInto, destination);
    return TRUE;
}

X_BOOL XutPropertiesReset(XutProperties list) {
    if (list == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // FreeProperty frees key and value together, as both belong to the record; the list itself
    // remains for use.
    XutHashReset(list, FreeProperty, nullptr);
    return TRUE;
}

X_BOOL XutPropertiesDestroy(XutProperties list) {
    if (list == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutHashDestroy(list, FreeProperty, nullptr);
    return TRUE;
}
