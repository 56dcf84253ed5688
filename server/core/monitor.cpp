// Monitoring requests to the server: set-watch requests are recorded per client (the
// watches it holds now), and the requests about one client (its time, buffer, congestion
// and message watches, and the client polls) are passed on to that client, or to every
// client for "@", with the asker's unique subject and this server's name in their sender
// items, so that the client's answer finds its way back by ordinary routing.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>

#include <set>

#include "server/core/client.h"

namespace plex::server {

namespace {

// Set-watch requests: their own number, and whether the server passes them on.
bool IsWatch(X_INT4 type, bool *forwarded) {
    switch (type) {
    case -412: // client time
    case -414: // client buffer
    case -416: // client message receive
    case -418: // client message send
    case -486: // client congestion
        *forwarded = true;
        return true;
    case -400:
    case -402:
    case -404:
    case -406:
    case -408:
    case -410:
    case -420:
    case -482:
        *forwarded = false;
        return true;
    default:
        return false;
    }
}

// The client polls the polled client answers itself.
bool IsClientPoll(X_INT4 type) {
    switch (type) {
    case -443:
    case -481:
    case -445:
    case -477:
    case -447:
    case -449:
    case -451:
    case -453:
    case -455:
    case -457:
    case -489:
        return true;
    default:
        return false;
    }
}

// The watch a request names (its type and every field but the last, the watch status)
// and the status; false when the request is not of that form.
bool WatchKey(Xmsg msg, X_INT4 type, std::string *key, X_INT4 *status) {
    X_INT4 count = 0;
    if (!XmsgGetNumFields(msg, &count) || count < 1)
        return false;
    *key = std::to_string(type);
    XmsgSetCurrent(msg, 0);
    for (X_INT4 i = 0; i < count - 1; i++) {
        X_INT4 code = 0;
        XmsgSetCurrent(msg, i);
        XmsgGetCurrentFieldType(msg, &code);
        if (code == X_MSG_FT_STR) {
            X_STR s = nullptr;
            if (!XmsgNextStr(msg, &s) || s == nullptr)
                return false;
            *key += " " + Escape(s);
        } else if (code == X_MSG_FT_INT4) {
            X_INT4 v = 0;
            if (!XmsgNextInt4(msg, &v))
                return false;
            *key += " " + std::to_string(v);
        } else {
            return false;
        }
    }
    XmsgSetCurrent(msg, count - 1);
    bool ok = XmsgNextInt4(msg, status) != FALSE;
    XmsgSetCurrent(msg, 0);
    return ok;
}

} // namespace

bool Server::HandleMonitor(Client *client, Xmsg msg, X_INT4 type) {
    bool forwarded = false;
    bool watch = IsWatch(type, &forwarded);
    if (!watch && !IsClientPoll(type))
        return false;
    if (watch) {
        std::string key;
        X_INT4 status = 0;
        if (!WatchKey(msg, type, &key, &status))
            return true;
        // Only the watch itself counts: the thresholds of a congestion watch stay in the key.
        if (status != 0)
            client->watches.insert(key);
        else
            client->watches.erase(key);
        if (!forwarded)
            return true;
    }
    X_STR name = nullptr;
    XmsgSetCurrent(msg, 0);
    if (!XmsgNextStr(msg, &name) || name == nullptr)
        return true;
    XmsgSetCurrent(msg, 0);
    std::vector<Client *> targets;
    if (std::string_view(name) == "@") {
        for (const auto &[id, c] : clients_)
            if (c->live && c->handshaken && !c->silenced)
                targets.push_back(c.get());
    } else if (Client *owner = Owner(name)) {
        if (owner->live && owner->handshaken && !owner->silenced)
            targets.push_back(owner);
    }
    for (Client *target : targets) {
        Xmsg copy = XmsgClone(msg);
        if (copy == nullptr)
            continue;
        bool ok = XmsgSetDest(copy, target->usid.c_str()) &&
                  XmsgSetSender(copy, client->usid.c_str()) &&
                  XmsgSetSenderServer(copy, settings_.name.c_str());
        if (ok)
            Deliver(target, copy);
        XmsgDestroy(copy);
    }
    return true;
}

} // namespace plex::server
