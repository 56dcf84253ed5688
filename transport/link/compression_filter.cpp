// The compression filter's installation: whether a link asks to be compressed. The filter
// itself is not in this release, so a link that asks for it cannot be made.
#include <plexcore/conn/link.h>
#include <plexcore/conn/linkprops.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include "transport/link/link.h"

namespace {

// The link's "compression" property, else option "Compression"; the caller's error stays.
bool CompressionAsked(XipcLink link) {
    X_INT4 saved = XutErrNumGet();
    X_INT4 value = 0;
    bool found = link->properties != nullptr &&
                 XipcLinkPropsGetFirstBool(link->properties, "compression", &value);
    if (!found) {
        XutOption option = XutOptionLookup("Compression");
        if (option == nullptr || !XutOptionGetBool(option, &value))
            value = 0;
    }
    XutErrNumSet(saved);
    return value == 1;
}

} // namespace

X_BOOL XipcLinkCompressionCreate(XipcLink link) {
    if (link == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!CompressionAsked(link))
        return TRUE;
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return FALSE;
}
