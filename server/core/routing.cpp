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

std::string Text(const char *text) {
    return text == nullptr ? std::string() : std::string(text);
}

// What one walk of the table collects: each client once, and whether it takes every
// message (a subscription without lb, or a message that is not load-balanced).
struct Match {
    bool load_balanced;
    std::vector<std::pair<Client *, bool>> targets;

    void Add(Client *client, bool every) {
        for (auto &t : targets)
            if (t.first == client) {
                t.second = t.second || every;
                return;
            }
        targets.emplace_back(client, every);
    }
};

X_INT4 Collect(XsubjectTraverseInfo *, X_PTR value, X_PTR arg) {
    auto *pattern = static_cast<Pattern *>(value);
    auto *match = static_cast<Match *>(arg);
    for (auto &sub : pattern->subs)
        match->Add(sub.first, !match->load_balanced || sub.second == 0);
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
        return true;
    }
    if (pattern == nullptr) {
        pattern = new Pattern{name, {}};
        if (!XsubjectTableInsert(table_, name.c_str(), pattern)) {
            delete pattern;
            return false;
        }
    }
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
    std::string dest = Text(text);
    if (dest.empty())
        return;
    X_INT4 lb_mode = 0, delivery = 0;
    XmsgGetLbMode(msg, &lb_mode);
    XmsgGetDeliveryMode(msg, &delivery);

    Match match{lb_mode != 0, {}};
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
        match.Add(to, true);
    } else {
        XsubjectTableTraverse(table_, dest.c_str(), Collect, &match);
        if (Client *owner = Owner(dest))
            match.Add(owner, true);
    }

    // Clients that cannot take anything yet, or are silenced, are left out before the
    // load-balanced turn is taken.
    auto &targets = match.targets;
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [](const auto &t) {
                                     return !t.first->live || !t.first->handshaken ||
                                            t.first->silenced || t.first->peer == nullptr;
                                 }),
                  targets.end());
    if (match.load_balanced) {
        std::vector<Client *> shared;
        for (const auto &t : targets)
            if (!t.second)
                shared.push_back(t.first);
        if (!shared.empty()) {
            std::sort(shared.begin(), shared.end(),
                      [](const Client *a, const Client *b) { return a->id < b->id; });
            Client *chosen = shared[lb_turn_[Lower(dest)]++ % shared.size()];
            targets.erase(
                std::remove_if(targets.begin(), targets.end(),
                               [chosen](const auto &t) { return !t.second && t.first != chosen; }),
                targets.end());
        }
    }
    if (targets.empty())
        return;

    // Header changes, once per message: no client speaks for another, and the server
    // names itself where the publisher left its own server out.
    X_STR sender = nullptr;
    XmsgGetSender(msg, &sender);
    Client *named = Owner(Text(sender));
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
    std::vector<Client *> order;
    for (const auto &t : targets)
        order.push_back(t.first);
    X_INT4 version = -1;
    const X_UCHAR *packet = nullptr;
    X_INT4 length = 0;
    for (Client *to : order) {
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
