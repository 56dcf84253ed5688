// Server names of the connect loop: start modes, "_random" and discovery reply names.
#include "client/srv/open_names.h"

#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/time.h>

#include <cstring>
#include <new>
#include <strings.h>

#include "foundation/config/option.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"

namespace {

namespace msg = plex::ut::msg;

// Works out which server names may be tried, and in which order. SplitStartMode separates a start
// word from a list entry, and MakeReplyNameRules uses it to collect the protocols the
// configuration names. ReplyNameCandidates then measures names from discovery replies against
// those rules, so the rules must be built first. Shuffling the names after "_random" is
// independent of this and works on a copy of the list.
constexpr const char *kBroadcast = "udp_broadcast";

bool SameWord(const char *a, const char *b) {
    return strcasecmp_l(a, b, plex::ut::CLocale()) == 0;
}

bool Listed(const std::vector<std::string> &list, const std::string &word) {
    for (const std::string &item : list)
        if (SameWord(item.c_str(), word.c_str()))
            return true;
    return false;
}

// Keeps the first spelling and the order of first appearance: "TCP" after "tcp" is dropped. Both
// rule lists are filled through here, which is what keeps the broadcast protocol out of them.
void AddOnce(std::vector<std::string> *list, const std::string &word) {
    if (!word.empty() && !SameWord(word.c_str(), kBroadcast) && !Listed(*list, word))
        list->push_back(word);
}

} // namespace

plex::ipc::StartMode plex::ipc::SplitStartMode(const char *entry, const char **server_name) {
    static constexpr struct {
        const char *word;
        StartMode mode;
    } kModes[] = {{"start_always", StartMode::kAlways},
                  {"start_never", StartMode::kNever},
                  {"start_on_demand", StartMode::kOnDemand}};
    const char *colon = std::strchr(entry, ':');
    if (colon != nullptr) {
        auto len = static_cast<std::size_t>(colon - entry);
        for (const auto &m : kModes) {
            // The lengths must agree, so a mere beginning of a mode word does not match.
            // "start_always:tcp:a:1" gives the name "tcp:a:1", while in "tcp:a:1" the word "tcp"
            // is no mode and the whole entry is the name.
            if (std::strlen(m.word) == len &&
                strncasecmp_l(entry, m.word, len, plex::ut::CLocale()) == 0) {
                *server_name = colon + 1;
                return m.mode;
            }
        }
    }
    *server_name = entry;
    return StartMode::kNever;
}

plex::ipc::ReplyNameRules plex::ipc::MakeReplyNameRules(const XutStrListNode *default_protocols,
                                                        const XutStrListNode *server_names) {
    ReplyNameRules rules;
    for (const XutStrListNode *n = default_protocols; n != nullptr; n = n->next)
        if (n->text != nullptr)
            AddOnce(&rules.protocols, n->text);
    // Copied before the server list is read: protocols found there may be named outright by a
    // reply, but are not tried for a bare node name.
    rules.allowed = rules.protocols;
    for (const XutStrListNode *n = server_names; n != nullptr; n = n->next) {
        if (n->text == nullptr)
            continue;
        const char *name = nullptr;
        SplitStartMode(n->text, &name);
        const char *colon = std::strchr(name, ':');
        // "start_never:local:alpha" adds "local"; a name without a colon adds nothing.
        if (colon != nullptr)
            AddOnce(&rules.allowed, std::string(name, colon));
    }
    return rules;
}

std::vector<std::string> plex::ipc::ReplyNameCandidates(const char *name,
                                                        const ReplyNameRules &rules) {
    // Properties sent by the replying host are cut off: "tcp:a:1?x=2" becomes "tcp:a:1".
    std::string bare(name, std::strcspn(name, "?"));
    std::vector<std::string> out;
    if (bare.empty())
        return out;
    std::size_t colon = bare.find(':');
    if (colon != std::string::npos) {
        // The name picks its protocol: only one the configuration names.
        if (Listed(rules.allowed, bare.substr(0, colon)))
            out.push_back(bare);
        return out;
    }
    if (Listed(rules.allowed, bare)) {
        out.push_back(bare); // a protocol alone: its default server on this node
        return out;
    }
    // Any other word is a node, or "_node", for each default protocol.
    for (const std::string &protocol : rules.protocols)
        out.push_back(protocol + ":" + bare);
    // With protocols "tcp" and "local", the word "alpha" gives "tcp:alpha" and "local:alpha", in
    // that order.
    return out;
}

X_BOOL XipcSrvConnRandomizeServerNames(const XutStrListNode *list, XutStrListNode **out) {
    if (list == nullptr || out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    const XutStrListNode *marker = list;
    while (marker != nullptr && (marker->text == nullptr || !SameWord(marker->text, "_random")))
        marker = marker->next;
    // No marker is a success with a null result, which tells the caller that there is no reordered
    // list.
    if (marker == nullptr) {
        *out = nullptr;
        return TRUE;
    }
    XutStrListNode *copy = plex::ut::StrListCopy(list);
    if (copy == nullptr)
        return FALSE;
    // Unlink the marker's copy; the names after it are shuffled in place.
    XutStrListNode **link = &copy;
    // Walks the copy in step with the original, so that link ends at the pointer to the marker's
    // copy, even when that is the head.
    for (const XutStrListNode *n = list; n != marker; n = n->next)
        link = &(*link)->next;
    XutStrListNode *dropped = *link;
    *link = dropped->next;
    // Cut off first, or freeing the marker would free the names after it as well.
    dropped->next = nullptr;
    plex::ut::StrListFree(dropped);
    std::size_t count = 0;
    for (XutStrListNode *n = *link; n != nullptr; n = n->next)
        count++;
    // With fewer than two names there is nothing to shuffle, but the copy without its marker is
    // still returned.
    if (count < 2) {
        XutOutCat(2, msg::kSrvRandomTooFew);
    } else {
        // Goes through a signed integer because converting a real value too large for the unsigned
        // type directly is undefined, whereas the integer conversion wraps.
        XutRandomSeed(static_cast<X_UINT4>(static_cast<X_INT8>(XutGetWallTime())));
        XutStrListNode *remaining = *link, **tail = link;
        // Moves one randomly picked node at a time from the remaining names to the tail. With a,
        // b, c and r = 1, b is taken first and the next pick is between a and c. Names before the
        // marker keep their places.
        for (std::size_t left = count; left > 0; left--) {
            auto r = static_cast<std::size_t>(XutRandom()) % left;
            XutStrListNode **pick = &remaining;
            while (r-- > 0)
                pick = &(*pick)->next;
            XutStrListNode *taken = *pick;
            *pick = taken->next;
            *tail = taken;
            tail = &taken->next;
        }
        *tail = nullptr;
    }
    *out = copy;
    return TRUE;
}
