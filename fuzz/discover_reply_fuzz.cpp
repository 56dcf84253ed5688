// Broadcast discovery replies from any host: the termination check, the tokens, and the
// rules for the names a reply may have tried, which must never pick a driver the
// configuration does not name.
#include <plexcore/xut.h>

#include <cstring>
#include <vector>

#include "client/srv/open_discover.h"
#include "client/srv/open_names.h"
#include "fuzz/fuzz_support.h"

namespace {

int tried;

Xconn CountTry(XipcLinkDriver, const XipcLinkNameExpandInfo *, void *) {
    tried++;
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const plex::ipc::ReplyNameRules rules = [] {
        XutStrListNode tcp{nullptr, const_cast<X_STR>("tcp")};
        return plex::ipc::MakeReplyNameRules(&tcp, nullptr);
    }();
    std::vector<char> reply(data, data + (size > 512 ? 512 : size));
    if (reply.empty())
        return 0;
    plex::ipc::DiscoverParams params;
    params.rules = &rules;
    params.try_link = CountTry;
    plex::ipc::DiscoverReply(reply.data(), static_cast<int>(reply.size()), params);
    return 0;
}
