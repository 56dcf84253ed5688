// Internal view of subject tables, shared by the table module and the traversals.
#pragma once

#include <cstring>

#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>

#include "messages/subject.h"

namespace plex::msg {

// One hash part of a level.
struct SubjectPart {
    X_INT4 requested; // size asked for at creation
    X_INT4 buckets;   // bucket count, a power of two
    X_INT4 entries;   // elements held
    X_INT4 max_entries;
    X_UINT4 mask;      // buckets - 1
    X_INT4 collisions; // elements that share their bucket with an older one
    XsubjectElement *chains;
};

} // namespace plex::msg

struct XsubjectTableStruct {
    plex::msg::SubjectPart wc; // components holding "*"
    plex::msg::SubjectPart ab; // the other components
    XsubjectElement dots;
    XutCbList changes;
};

namespace plex::msg {

inline bool ComponentHoldsStar(const char *p, const char *end) noexcept {
    return std::memchr(p, '*', static_cast<std::size_t>(end - p)) != nullptr;
}

// Sets error 3 when any_null holds, and says so.
inline bool RefuseNull(bool any_null) noexcept {
    if (any_null)
        XutErrNumSet(X_ERR_NULL_POINTER);
    return any_null;
}

// The element of the component [p, end) at this level (the "..." slot for "..."), or
// NULL; no error number.
XsubjectElement FindElement(XsubjectTable table, const char *p, const char *end);
// The rest after the component that ends at end, or NULL.
const char *RestAfter(const char *end);
// The element text a matches the component [p, end) (XsubjectMatchStringi).
bool ComponentsMatch(const char *a, const char *p, const char *end);

} // namespace plex::msg
