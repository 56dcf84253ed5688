// Routing: the one subject table of every client's subscriptions, delivery of published
// messages (each matching client once, load-balanced sharing, unique subjects), the
// sender rules, acknowledgement relaying, and output serialised once per message.
#include <plexcore/msg/header.h>
#include <plexcore/msg/packet.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>

#include <algorithm>
#include <cstring>

#include "server/core/client.h"

namespace plex::server {

namespace {

constexpr X_INT4 kGmdAck = -11;
constexpr X_INT4 kGmdFailure = -13;
// Destinations whose routes are kept at most; past it the cache starts again.
constexpr size_t kRouteCacheLimit = 4096;

// Adds a client to a list of targets once; its flag is the or of every addition's.
void Add(std::vector<std::pair<Client *, bool>> *targets, Client *client, bool flag) {
    for (auto &t : *targets)
        if (t.first == client) {
            t.second = t.second || flag;
            return;
        }
    targets->emplace_back(client, flag);
}

// One walk of the table: each subscribed client once, and whether one of its matching
// subscriptions has lb flag 0.
X_INT4 Collect(XsubjectTraverseInfo *, X_PTR value, X_PTR arg) {
    auto *pattern = static_cast<Pattern *>(value);
    auto *subs = static_cast<std::vector<std::pair<Client *, bool>> *>(arg);
    for (auto &sub : pattern->subs)
        Add(subs, sub.first, sub.second == 0);
    return 0;
}

} // namespace

bool Server::Subscribe(Client *client, const std::string &name, X_INT4 lb, bool on) {
    if (name.empty())
        return false;
    auto *pattern = static_cast<Pattern *>(XsubjectTableLookup(table_, name.c_str()));
    if (!on) {
        if (client->subs.erase(name) == 0 || pattern == nullptr)
            return false;
        auto &subs = pattern->subs;
        subs.erase(std::remove_if(subs.begin(), subs.end(),
                                  [client](const auto &s) { return s.first == client; }),
                   subs.end());
        if (subs.empty()) {
            XsubjectTableDelete(table_, name.c_str());
            delete pattern;
        }
        RoutesChanged();
        return true;
    }
    if (pattern == nullptr) {
        pattern = new Pattern{name, {}};
        if (!XsubjectTableInsert(table_, name.c_str(), pattern)) {
            delete pattern;
            return false;
        }
    }
    RoutesChanged();
    for (auto &sub : pattern->subs)
        if (sub.first == client) {
            sub.second = lb;
            client->subs[name] = lb;
            return true;
        }
    pattern->subs.emplace_back(client, lb);
    client->subs[name] = lb;
    return true;
}

void Server::Unsubscribe(Client *client) {
    std::vector<std::string> names;
    for (const auto &sub : client->subs)
        names.push_back(sub.first);
    for (const auto &name : names)
        Subscribe(client, name, 0, false);
}

const X_UCHAR *Server::Pack(Xmsg msg, X_INT4 version, X_INT4 *length) {
    scratch_.size = 0;
    scratch_.read_position = 0;
    X_PTR packet = nullptr;
    // No header-string numbering: the same bytes serve every client.
    if (!XmsgBufMsgSerializeEx(&scratch_, msg, nullptr, version, &packet, length))
        return nullptr;
    return static_cast<const X_UCHAR *>(packet);
}

bool Server::Serialise(Xmsg msg, X_INT4 version, std::vector<X_UCHAR> *out) {
    X_INT4 length = 0;
    const X_UCHAR *packet = Pack(msg, version, &length);
    if (packet == nullptr)
        return false;
    out->assign(packet, packet + length);
    return true;
}

void Server::QueueTo(Client *client, const X_UCHAR *packet, X_INT4 length) {
    if (!client->live || client->peer == nullptr)
        return;
    if (!client->peer->Queue(packet, length) ||
        client->peer->Unsent() > settings_.slow_consumer_limit)
        // A client that cannot keep up is closed rather than let its output grow.
        Close(client);
}

void Server::Deliver(Client *client, Xmsg msg) {
    if (!client->live || client->peer == nullptr)
        return;
    X_INT4 length = 0;
    const X_UCHAR *packet = Pack(msg, client->peer->Version(), &length);
    if (packet != nullptr)
        QueueTo(client, packet, length);
}

void Server::Publish(Client *from, Xmsg msg, X_INT4 type) {
    X_STR text = nullptr;
    XmsgGetDest(msg, &text);
    if (text == nullptr || text[0] == '\0')
        return;
    std::string_view dest(text);
    X_INT4 lb_mode = 0, delivery = 0;
    XmsgGetLbMode(msg, &lb_mode);
    XmsgGetDeliveryMode(msg, &delivery);
    const bool load_balanced = lb_mode != 0;

    // Each target with whether it takes every message (a subscription without lb, or a
    // message that is not load-balanced).
    auto &targets = targets_;
    targets.clear();
    if (type == kGmdAck || type == kGmdFailure) {
        // Only a client that holds unacknowledged guaranteed messages of the addressee
        // may acknowledge (or fail) them.
        Client *to = Owner(dest);
        auto it = to == nullptr ? from->unacked.end() : from->unacked.find(to->id);
        if (it == from->unacked.end() || it->second <= 0) {
            counts_.dropped_acks++;
            return;
        }
        if (type == kGmdAck && --it->second == 0)
            from->unacked.erase(it);
        targets.emplace_back(to, true);
    } else {
        // The table is walked once per destination until the subscriptions change.
        route_key_.assign(dest);
        auto found = routes_.find(route_key_);
        if (found == routes_.end()) {
            // Destinations without end must not grow the cache without end.
            if (routes_.size() >= kRouteCacheLimit)
                routes_.clear();
            Route route;
            XsubjectTableTraverse(table_, route_key_.c_str(), Collect, &route.subs);
            route.owner = Owner(dest);
            found = routes_.emplace(route_key_, std::move(route)).first;
        }
        const Route &route = found->second;
        for (const auto &sub : route.subs)
            targets.emplace_back(sub.first, !load_balanced || sub.second);
        if (route.owner != nullptr)
            Add(&targets, route.owner, true);
    }

    // Clients that cannot take anything yet, or are silenced, are left out before the
    // load-balanced turn is taken.
    std::erase_if(targets, [](const auto &t) {
        return !t.first->live || !t.first->handshaken || t.first->silenced ||
               t.first->peer == nullptr;
    });
    if (load_balanced) {
        auto &shared = shared_;
        shared.clear();
        for (const auto &t : targets)
            if (!t.second)
                shared.push_back(t.first);
        if (!shared.empty()) {
            std::sort(shared.begin(), shared.end(),
                      [](const Client *a, const Client *b) { return a->id < b->id; });
            Client *chosen = shared[lb_turn_[Lower(std::string(dest))]++ % shared.size()];
            std::erase_if(targets,
                          [chosen](const auto &t) { return !t.second && t.first != chosen; });
        }
    }
    if (targets.empty())
        return;

    // Header changes, once per message: no client speaks for another, and the server
    // names itself where the publisher left its own server out.
    X_STR sender = nullptr;
    XmsgGetSender(msg, &sender);
    Client *named = nullptr;
    if (sender != nullptr && sender[0] != '\0') {
        if (from->last_sender_gen != routes_gen_ || from->last_sender != sender) {
            from->last_sender = sender;
            from->last_named = Owner(sender);
            from->last_sender_gen = routes_gen_;
        }
        named = from->last_named;
    }
    if (named != nullptr && named != from)
        XmsgSetSender(msg, from->usid.c_str());
    X_STR sender_server = nullptr;
    XmsgGetSenderServer(msg, &sender_server);
    if (sender_server == nullptr || sender_server[0] == '\0')
        XmsgSetSenderServer(msg, settings_.name.c_str());

    bool guaranteed = (delivery == 1 || delivery == 2) && type != kGmdAck && type != kGmdFailure;
    // One serialisation per protocol version among the targets; nearly always one.
    std::sort(targets.begin(), targets.end(), [](const auto &a, const auto &b) {
        return a.first->peer->Version() < b.first->peer->Version();
    });
    X_INT4 version = -1;
    const X_UCHAR *packet = nullptr;
    X_INT4 length = 0;
    for (const auto &t : targets) {
        // An earlier copy can close a client (a slow consumer), which leaves it here.
        Client *to = t.first;
        if (!to->live || to->peer == nullptr)
            continue;
        if (to->peer->Version() != version) {
            version = to->peer->Version();
            packet = Pack(msg, version, &length);
            if (packet == nullptr)
                return;
        }
        if (guaranteed)
            to->unacked[from->id]++;
        counts_.routed++;
        QueueTo(to, packet, length);
    }
}

} // namespace plex::server
