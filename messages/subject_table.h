// Internal view of subject tables, shared by the table module and the traversals.
#pragma once

#include <cstdint>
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

// One pass over the component that starts at p: where it ends, its hash (signed bytes,
// as the wire has always hashed them, folded to lower case) and whether it holds "*".
struct ComponentScan {
    const char *end;
    X_UINT4 hash;
    bool star;
};
inline ComponentScan ScanComponent(const char *p) noexcept {
    ComponentScan scan{p, 1, false};
    for (; *scan.end != '\0' && *scan.end != '/'; ++scan.end) {
        char ch = *scan.end;
        X_INT4 c = static_cast<int8_t>(ch);
        if (ch >= 'A' && ch <= 'Z')
            c += 32;
        scan.star = scan.star || ch == '*';
        scan.hash = scan.hash * 27u + static_cast<X_UINT4>(c);
    }
    return scan;
}

// The rest begins with a component that is exactly "...".
inline bool StartsWithEllipsis(const char *p) noexcept {
    return p != nullptr && p[0] == '.' && p[1] == '.' && p[2] == '.' &&
           (p[3] == '\0' || p[3] == '/');
}

// The element of the component at p, scanned, at this level (the "..." slot for "..."),
// or NULL; no error number.
XsubjectElement FindScanned(XsubjectTable table, const char *p, const ComponentScan &scan);
// The rest after the component that ends at end, or NULL.
const char *RestAfter(const char *end);
// The element text a matches the component [p, end) (XsubjectMatchStringi).
bool ComponentsMatch(const char *a, const char *p, const char *end);

} // namespace plex::msg
