// Link names from outside input: both splitters on a writable copy, the expansion over a
// two-protocol list, the comparison of the input's two halves, the properties parser with
// a traversal, and the SNA address parser. No plug-in is ever loaded and no node name is
// resolved.
#include <plexcore/xconn.h>
#include <plexcore/xut.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transport/link/link_name.h"
#include "transport/link/registry.h"

namespace {

void RefuseLoad(const char *) {}

X_BOOL SameText(X_CONST_STR a, X_CONST_STR b, X_INT4 *same) {
    *same = std::strcmp(a, b) == 0;
    return TRUE;
}

int Quiet(X_CONST_STR, va_list) {
    return 0;
}

void Setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    plex::conn::SetDriverLoader(RefuseLoad);
    plex::conn::SetNodeCompare(SameText);
    XutSetOutputFunc(Quiet);
}

X_INT4 Refuse(XipcLinkDriver driver, XipcLinkNameExpandInfo *info, X_PTR) {
    // Whatever is offered is a link name of a registered driver.
    X_CONST_STR name = nullptr;
    XipcLinkDriverGetName(driver, &name);
    return std::strncmp(info->link_name, name, std::strlen(name)) == 0 ? 0 : 1;
}

X_INT4 Visit(X_CONST_STR name, XutPtrAry values, X_PTR arg) {
    X_INT4 count = 0;
    XutPtrAryGetItemCount(values, &count);
    for (X_INT4 i = 0; i < count; i++) {
        X_PTR v = nullptr;
        XutPtrAryGetItemAtIndex(values, i, &v);
        *static_cast<size_t *>(arg) += std::strlen(name) + std::strlen(static_cast<char *>(v));
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Setup();
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));

    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    XipcLinkDriver driver = nullptr;
    X_STR node = nullptr, address = nullptr;
    XipcLinkParseName(copy.data(), &driver, &node, &address);
    std::memcpy(copy.data(), text.c_str(), text.size() + 1);
    XipcLinkProps props = nullptr;
    if (XipcLinkParseExtendedName(copy.data(), &driver, &node, &address, &props) &&
        props != nullptr)
        XipcLinkPropsDestroy(props);

    XutStrListNode udp{nullptr, const_cast<X_STR>("udp_broadcast")};
    XutStrListNode tcp{&udp, const_cast<X_STR>("tcp")};
    XipcLinkNameExpandTraverse(text.c_str(), "REridira", &tcp, Refuse, nullptr);

    std::string first = text.substr(0, text.size() / 2);
    std::string second = text.substr(text.size() / 2);
    X_INT4 same = 0;
    XipcLinkNameCompare(first.c_str(), second.c_str(), &same);

    props = XipcLinkPropsCreate(text.c_str());
    if (props != nullptr) {
        size_t total = 0;
        XipcLinkPropsTraverse(props, Visit, &total);
        XipcLinkPropsDestroy(props);
    }
    SnaLuAddress lu;
    XipcLinkSnaParseLuAddress(text.c_str(), &lu);
    return 0;
}
