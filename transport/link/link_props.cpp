// Link properties: the "?" part of a link name parsed into names and their values.
#include <plexcore/conn/linkprops.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/ut/str.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <strings.h>

#include "foundation/core/alloc.h"

struct XipcLinkPropsStruct {
    // Holders beyond the first: an accepted link and its server link may be released in
    // different threads.
    std::atomic<int32_t> extra_holders{0};
    XutSafeString text{};     // cut into the names and values in place
    XutHash values = nullptr; // name -> XutPtrAry of values, in order
};

namespace {

X_INT4 FreeValues(X_PTR, X_PTR values, X_PTR) {
    XutPtrAryDestroy(static_cast<XutPtrAry>(values), nullptr, nullptr);
    return 0;
}

void FreeProps(XipcLinkPropsStruct *props) {
    if (props->values != nullptr)
        XutHashDestroy(props->values, FreeValues, nullptr);
    XutSafeStringDestroy(props->text);
    props->~XipcLinkPropsStruct();
    X_FREE(props);
}

// Appends a value to its name's array, made when the name is new.
bool AddValue(XutHash table, char *name, char *value) {
    X_INT4 saved = XutErrNumGet();
    auto values = static_cast<XutPtrAry>(XutHashLookup(table, name));
    if (values == nullptr) {
        values = XutPtrAryCreate(10);
        if (values == nullptr)
            return false;
        if (!XutHashInsert(table, name, values)) {
            XutPtrAryDestroy(values, nullptr, nullptr);
            return false;
        }
    }
    if (!XutPtrAryAppend(values, value, nullptr))
        return false;
    XutErrNumSet(saved);
    return true;
}

// Cuts the text at the first of the character (or runs to its end) and returns where the
// next piece starts.
char *CutAt(char *text, char separator) {
    char *at = std::strchr(text, separator);
    if (at == nullptr)
        return text + std::strlen(text);
    *at = '\0';
    return at + 1;
}

// name=value pairs joined by "&": a name runs to the next "=", its value to the next "&";
// an empty name ends the text.
bool Parse(XutHash table, char *text) {
    char *name = text;
    char *at = CutAt(name, '=');
    while (*name != '\0') {
        char *value = at;
        at = CutAt(value, '&');
        if (!AddValue(table, name, value))
            return false;
        name = at;
        at = CutAt(name, '=');
    }
    return true;
}

// atoi's reading, kept within the X_INT4 range.
X_INT4 ReadInt4(const char *text) {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<X_INT4>(value);
}

// The first value of a name, or NULL with the error set.
X_STR FirstValue(XipcLinkProps props, X_CONST_STR name, const void *out) {
    if (props == nullptr || name == nullptr || out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_INT4 saved = XutErrNumGet();
    auto values = static_cast<XutPtrAry>(XutHashLookup(props->values, const_cast<X_STR>(name)));
    X_PTR first = nullptr;
    if (values == nullptr || !XutPtrAryGetItemAtIndex(values, 0, &first)) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    XutErrNumSet(saved);
    return static_cast<X_STR>(first);
}

struct TraverseCall {
    XipcLinkPropsTraverseFunc function;
    X_PTR argument;
};

X_INT4 TraverseOne(X_PTR name, X_PTR values, X_PTR arg) {
    auto *call = static_cast<TraverseCall *>(arg);
    return call->function(static_cast<X_CONST_STR>(name), static_cast<XutPtrAry>(values),
                          call->argument);
}

} // namespace

XipcLinkProps XipcLinkPropsCreate(X_CONST_STR text) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_INT4 saved = XutErrNumGet();
    void *memory = X_MALLOC(sizeof(XipcLinkPropsStruct));
    if (memory == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    auto *props = new (memory) XipcLinkPropsStruct;
    props->text = XutSafeStringCreate();
    props->values = XutHashCreateStr(4);
    if (props->text.text == nullptr || props->values == nullptr ||
        !XutSafeStringCopy(&props->text, text) || !Parse(props->values, props->text.text)) {
        FreeProps(props);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    XutErrNumSet(saved);
    return props;
}

XipcLinkProps XipcLinkPropsCopy(XipcLinkProps properties) {
    if (properties == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    properties->extra_holders.fetch_add(1, std::memory_order_relaxed);
    return properties;
}

X_BOOL XipcLinkPropsDestroy(XipcLinkProps properties) {
    if (properties == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Each holder gives up one unit; the one that finds none beyond itself frees.
    if (properties->extra_holders.fetch_sub(1, std::memory_order_acq_rel) > 0)
        return TRUE;
    FreeProps(properties);
    return TRUE;
}

X_BOOL XipcLinkPropsGetFirstStr(XipcLinkProps properties, X_CONST_STR name, X_STR *value) {
    X_STR first = FirstValue(properties, name, value);
    if (first == nullptr)
        return FALSE;
    *value = first;
    return TRUE;
}

X_BOOL XipcLinkPropsGetFirstInt4(XipcLinkProps properties, X_CONST_STR name, X_INT4 *value) {
    X_STR first = FirstValue(properties, name, value);
    if (first == nullptr)
        return FALSE;
    *value = ReadInt4(first);
    return TRUE;
}

X_BOOL XipcLinkPropsGetFirstBool(XipcLinkProps properties, X_CONST_STR name, X_INT4 *value) {
    X_STR first = FirstValue(properties, name, value);
    if (first == nullptr)
        return FALSE;
    *value = strcasecmp(first, "true") == 0 ? 1 : 0;
    return TRUE;
}

X_BOOL XipcLinkPropsGetAllValues(XipcLinkProps properties, X_CONST_STR name, XutPtrAry *values) {
    if (properties == nullptr || name == nullptr || values == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT4 saved = XutErrNumGet();
    *values = static_cast<XutPtrAry>(XutHashLookup(properties->values, const_cast<X_STR>(name)));
    if (*values == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    XutErrNumSet(saved);
    return TRUE;
}

X_INT4 XipcLinkPropsTraverse(XipcLinkProps properties, XipcLinkPropsTraverseFunc function,
                             X_PTR argument) {
    if (properties == nullptr || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    TraverseCall call{function, argument};
    return XutHashTraverse(properties->values, TraverseOne, &call);
}
