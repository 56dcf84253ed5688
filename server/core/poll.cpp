// Monitoring polls the server answers itself: the names of its clients, of itself and of
// the subjects subscribed, and who subscribes to what. Each result goes back to the asking
// client; the scope of the call is not applied (every live client is one of its scope).
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/time.h>

#include <ctime>

#include <set>
#include <string>
#include <vector>

#include "server/core/client.h"

namespace plex::server {

namespace {

// The C strings of a list of texts, for the array appends.
std::vector<X_CONST_STR> Pointers(const std::vector<std::string> &texts) {
    std::vector<X_CONST_STR> out;
    out.reserve(texts.size());
    for (const std::string &t : texts)
        out.push_back(t.c_str());
    return out;
}

bool AppendStrs(Xmsg msg, const std::vector<std::string> &texts) {
    std::vector<X_CONST_STR> p = Pointers(texts);
    return XmsgAppendStrArray(msg, Elements(p), static_cast<X_INT4>(p.size())) != FALSE;
}

// The call's first str field, or false when it has none.
bool FirstName(Xmsg msg, std::string *name) {
    X_STR s = nullptr;
    XmsgSetCurrent(msg, 0);
    bool ok = XmsgNextStr(msg, &s) && s != nullptr;
    XmsgSetCurrent(msg, 0);
    if (ok)
        *name = s;
    return ok;
}

// Whether a server name of a poll names this server: "@", its name, or its name under the
// asker's default prefix (the last component), without regard to case.
bool NamesServer(const std::string &asked, const std::string &name) {
    if (asked == "@")
        return true;
    std::string::size_type slash = asked.rfind('/');
    std::string last = slash == std::string::npos ? asked : asked.substr(slash + 1);
    return Lower(last) == Lower(name);
}

} // namespace

bool Server::HandlePoll(Client *client, Xmsg msg, X_INT4 type) {
    // Live clients that finished their handshake, in the order they came.
    std::vector<Client *> live;
    for (const auto &[id, c] : clients_)
        if (c->live && c->handshaken)
            live.push_back(c.get());
    Xmsg reply = nullptr;
    bool ok = true;
    switch (type) {
    case -433: { // client names: names, info texts, the server each is on
        std::vector<std::string> names, infos, servers;
        for (Client *c : live) {
            names.push_back(c->usid);
            infos.push_back(c->init.user + "@" + c->init.node + ":" + std::to_string(c->init.pid));
            servers.push_back(settings_.name);
        }
        reply = NewMessage(-432);
        ok = reply != nullptr && AppendStrs(reply, names) && AppendStrs(reply, infos) &&
             AppendStrs(reply, servers);
        break;
    }
    case -473: // the number of clients
        reply = NewMessage(-472);
        ok = reply != nullptr && XmsgAppendInt4(reply, static_cast<X_INT4>(live.size()));
        break;
    case -435: // server names and info texts: this server alone
        reply = NewMessage(-434);
        ok = reply != nullptr && AppendStrs(reply, {settings_.name}) &&
             AppendStrs(reply, {"reridira " + std::to_string(settings_.version)});
        break;
    case -437: { // every subject subscribed, once
        std::set<std::string> subjects;
        for (Client *c : live)
            for (const auto &[name, lb] : c->subs)
                subjects.insert(name);
        reply = NewMessage(-436);
        ok = reply != nullptr &&
             AppendStrs(reply, std::vector<std::string>(subjects.begin(), subjects.end()));
        break;
    }
    case -439: { // the clients subscribed to one subject (the subscribed name, any case)
        std::string subject;
        if (!FirstName(msg, &subject))
            return true;
        std::vector<std::string> names;
        for (Client *c : live)
            for (const auto &[name, lb] : c->subs)
                if (Lower(name) == Lower(subject)) {
                    names.push_back(c->usid);
                    break;
                }
        reply = NewMessage(-438);
        ok = reply != nullptr && XmsgAppendStr(reply, subject.c_str()) && AppendStrs(reply, names);
        break;
    }
    case -441:   // the subjects of one client, or of each for "@"
    case -475: { // the number of subjects of one client, or of each
        std::string asked;
        if (!FirstName(msg, &asked))
            return true;
        reply = NewMessage(type + 1);
        ok = reply != nullptr;
        std::vector<std::string> names;
        std::vector<X_INT4> counts;
        for (Client *c : live) {
            if (asked != "@" && Lower(c->usid) != Lower(asked))
                continue;
            std::vector<std::string> subjects;
            for (const auto &[name, lb] : c->subs)
                subjects.push_back(name);
            if (type == -441)
                ok = ok && XmsgAppendStr(reply, c->usid.c_str()) && AppendStrs(reply, subjects);
            names.push_back(c->usid);
            counts.push_back(static_cast<X_INT4>(subjects.size()));
        }
        if (type == -475)
            ok = ok && AppendStrs(reply, names) &&
                 XmsgAppendInt4Array(reply, Elements(counts), static_cast<X_INT4>(counts.size()));
        break;
    }
    case -461:   // its wall-clock and processor time
    case -479: { // its processor use (not measured: 0)
        std::string asked;
        if (!FirstName(msg, &asked) || !NamesServer(asked, settings_.name))
            return true;
        reply = NewMessage(type + 1);
        ok = reply != nullptr && XmsgAppendStr(reply, settings_.name.c_str());
        if (type == -461) {
            X_REAL8 now = XutGetCurrentTime();
            X_CONST_STR text = XutTimeNumToStr(now);
            ok = ok && text != nullptr && XmsgAppendReal8(reply, now) &&
                 XmsgAppendStr(reply, text) &&
                 XmsgAppendReal8(reply, static_cast<X_REAL8>(std::clock()) / CLOCKS_PER_SEC);
        } else {
            ok = ok && XmsgAppendReal4(reply, 0.0);
        }
        break;
    }
    case -467: // connections between servers: a lone server has none
        reply = NewMessage(-466);
        ok = reply != nullptr && AppendStrs(reply, {}) && AppendStrs(reply, {}) &&
             AppendStrs(reply, {}) &&
             XmsgAppendInt4Array(reply, Elements(std::vector<X_INT4>{}), 0);
        break;
    default:
        return false;
    }
    if (!ok || !XmsgSetDest(reply, client->usid.c_str())) {
        XmsgDestroy(reply);
        return true; // a result that cannot be made is not sent
    }
    Reply(client, type, reply);
    return true;
}

} // namespace plex::server
