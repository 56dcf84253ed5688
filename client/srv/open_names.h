// Server names of the connect loop: start modes, "_random" and the rules for the names a
// discovery reply brings.
#pragma once

#include <plexcore/ut/option.h>
#include <plexcore/xtypes.h>

#include <string>
#include <vector>

namespace plex::ipc {

enum class StartMode { kNever, kAlways, kOnDemand };

// The start mode of a server-list entry ("start_always:", "start_never:" or
// "start_on_demand:" in any case, else never) and where the server name in it begins.
StartMode SplitStartMode(const char *entry, const char **server_name);

// What a server name from a discovery reply may use. A reply comes from any host on the
// network, so its names may only pick protocols the user's own configuration names, and
// never the broadcast protocol itself.
struct ReplyNameRules {
    std::vector<std::string> protocols; // "default_protocols" in order, broadcast left out
    std::vector<std::string> allowed;   // those and the protocols of the server list
};

// Rules from the value of "default_protocols" and the server list in use. Throws
// std::bad_alloc.
ReplyNameRules MakeReplyNameRules(const XutStrListNode *default_protocols,
                                  const XutStrListNode *server_names);

// The names to expand for a reply's name, each beginning with an allowed protocol or being
// one, its "?" properties dropped; empty when the name may not be tried. Expanding them
// looks up no driver outside the rules. Throws std::bad_alloc.
std::vector<std::string> ReplyNameCandidates(const char *name, const ReplyNameRules &rules);

} // namespace plex::ipc
