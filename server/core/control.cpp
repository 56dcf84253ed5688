// The control channel's commands: scripting answers and faults, inspecting clients and
// counts, injecting messages, and waiting for conditions.
#include "server/core/control.h"

#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace plex::server {

namespace {

// Takes the whole text as a decimal number or refuses it: "12" gives 12, while "12x" and an empty
// text give false. On false, out keeps its earlier value, so callers can preset a default.
bool Number(const std::string &text, X_INT8 *out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *out = v;
    return true;
}

// Reads a time in seconds, fractions allowed; text left over after the number makes it fail.
bool Seconds(const std::string &text, double *out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The comparison is negated so that a NaN, for which v >= 0.0 is false, is refused together
    // with the negative values.
    if (*end != '\0' || !(v >= 0.0))
        return false;
    *out = v;
    return true;
}

// Keeps empty items: "a,,b" gives "a", "" and "b". An empty text gives no items at all rather than
// one empty item, so an array field with an empty value becomes an empty array.
std::vector<std::string> Split(const std::string &text, char by) {
    std::vector<std::string> out;
    if (text.empty())
        return out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, by))
        out.push_back(item);
    // getline reports no item after a final separator, so "a," would lose its empty second item
    // without this.
    if (text.back() == by)
        out.emplace_back();
    return out;
}

// Appends one "type:value" field to a message; false for a type or value it cannot take.
bool AppendField(Xmsg msg, const std::string &text) {
    // Only the first colon separates type from value, so "str:a:b" appends the text "a:b".
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    std::string type = text.substr(0, colon), value = text.substr(colon + 1);
    X_INT8 n = 0;
    if (type == "str")
        return XmsgAppendStr(msg, Unescape(value).c_str()) != 0;
    // A value that is no number makes this condition and the similar ones below false; no later
    // type matches either, so the call ends at the last return with false.
    if (type == "int2" && Number(value, &n))
        return XmsgAppendInt2(msg, static_cast<X_INT2>(n)) != 0;
    if (type == "int4" && Number(value, &n))
        return XmsgAppendInt4(msg, static_cast<X_INT4>(n)) != 0;
    if (type == "int8" && Number(value, &n))
        return XmsgAppendInt8(msg, n) != 0;
    if (type == "real8")
        return XmsgAppendReal8(msg, std::strtod(value.c_str(), nullptr)) != 0;
    if (type == "str_array") {
        std::vector<std::string> items;
        // The list is split before its items are unescaped. An item can therefore hold a comma
        // written as "%2c" without being cut in two there.
        for (auto &item : Split(value, ','))
            items.push_back(Unescape(item));
        // The pointers refer into the strings of items, so they are collected only after that
        // vector is complete; adding an item later could move the strings.
        std::vector<X_CONST_STR> texts;
        for (auto &item : items)
            texts.push_back(item.c_str());
        return XmsgAppendStrArray(msg, Elements(texts), static_cast<X_INT4>(texts.size())) != 0;
    }
    if (type == "int4_array") {
        std::vector<X_INT4> items;
        for (auto &item : Split(value, ',')) {
            if (!Number(item, &n))
                return false;
            items.push_back(static_cast<X_INT4>(n));
        }
        return XmsgAppendInt4Array(msg, Elements(items), static_cast<X_INT4>(items.size())) != 0;
    }
    return false;
}

// Builds the one-line form that "received" lists. Header texts are escaped here so that blanks
// part only the items. The fields go in as they are, since their texts were escaped when the
// message was described, and escaping again would turn each '%' into "%25".
std::string Describe(const Received &r) {
    std::string out =
        "msg type=" + std::to_string(r.type) + " dest=" + Escape(r.dest) +
        " sender=" + Escape(r.sender) + " server=" + Escape(r.sender_server) +
        " seq=" + std::to_string(r.seq_num) + " mode=" + std::to_string(r.delivery_mode) +
        " resend=" + std::to_string(r.resend_mode) + " lb=" + std::to_string(r.lb_mode) +
        " sid=" + Escape(r.stream_id) + " scope=" + Escape(r.scope) + " |";
    if (!r.fields.empty())
        out += " " + r.fields;
    return out;
}

} // namespace

// Runs of white space count as one separator, so no word is empty and a blank line gives an empty
// vector.
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

// The line goes through the queue even when nothing is pending. That keeps the answers in order:
// behind a pending wait it simply stays queued, otherwise Poll runs it at once.
void Control::Line(const std::string &line, double now) {
    queued_.push_back(line);
    Poll(now);
}

// A deadline already passed gives 0, not a negative number, which keeps -1 free to mean that no
// wait is pending.
double Control::Remaining(double now) const {
    if (!waiting_)
        return -1.0;
    return deadline_ > now ? deadline_ - now : 0.0;
}

// Alternates between settling the pending wait and running the next queued command, until a wait
// has to go on or the queue is empty. A "wait" taken from the queue is tested on the next turn of
// this same loop, so one whose condition already holds is answered without delay.
void Control::Poll(double now) {
    while (true) {
        if (waiting_) {
            // The condition is tested before the deadline, so a wait that is fulfilled just as its
            // time runs out still answers "ok". With a timeout of 0 the wait becomes a single test
            // of the condition.
            if (Holds(condition_)) {
                waiting_ = false;
                write_("ok");
            } else if (now >= deadline_) {
                waiting_ = false;
                write_("err timeout");
            } else {
                return;
            }
        }
        if (queued_.empty())
            return;
        // The line is moved out before its entry is popped, because the reference from front()
        // ends with the pop.
        std::string line = std::move(queued_.front());
        queued_.pop_front();
        Run(line, now);
    }
}

// Every line with a word in it gets its answer here, except a well-formed "wait", which only sets
// the waiting state and is answered by Poll. A blank line gets no answer.
void Control::Run(const std::string &line, double now) {
    std::vector<std::string> words = Words(line);
    if (words.empty())
        return;
    if (words[0] == "wait") {
        double timeout = 0.0;
        // The last word is the timeout and at least one word of condition must stand before it.
        // "wait received 3 5 2.5" stores the condition "received", "3", "5" and a timeout of 2.5
        // seconds.
        if (words.size() < 3 || !Seconds(words.back(), &timeout)) {
            write_("err usage: wait CONDITION... SECONDS");
            return;
        }
        condition_.assign(words.begin() + 1, words.end() - 1);
        waiting_ = true;
        deadline_ = now + timeout;
        return;
    }
    write_(Command(words));
}

// Tests a condition without changing anything, so Poll can repeat it as often as needed. An
// unknown condition or client is just false: such a wait ends in "err timeout", not in an error of
// its own.
bool Control::Holds(const std::vector<std::string> &c) const {
    X_INT8 n = 0;
    const Counts &counts = server_.counts();
    // Conditions on the server as a whole have one number after the name. A two-word condition
    // that matches none of them goes on to the client conditions, where the second word names a
    // client.
    if (c.size() == 2 && Number(c[1], &n)) {
        if (c[0] == "accepts")
            return counts.accepts >= n;
        if (c[0] == "udp")
            return counts.udp_requests >= n;
        if (c[0] == "dropped_acks")
            return counts.dropped_acks >= n;
        if (c[0] == "routed")
            return counts.routed >= n;
        if (c[0] == "closed")
            return counts.closed >= n;
        // The counts above are met at n or more, but the number of live clients must match
        // exactly, since a test may wait for it to fall as well as to rise.
        if (c[0] == "live")
            return server_.NumLive() == n;
    }
    if (c.size() < 2)
        return false;
    Server::ClientView view{};
    // Find gives 0 when no client matches. A "gone" condition therefore needs a client the server
    // still has a record of; for a name it does not know, it stays false.
    X_INT4 id = server_.Find(c[1]);
    if (id == 0 || !server_.View(id, &view))
        return false;
    if (c[0] == "handshaken" && c.size() == 2)
        return view.handshaken;
    if (c[0] == "gone" && c.size() == 2)
        return !view.live;
    if (c[0] == "received" && c.size() == 3 && Number(c[2], &n))
        return view.num_received >= n;
    // Here the number is a message type, compared with each message in the client's received list,
    // not a count.
    if (c[0] == "msg" && c.size() == 3 && Number(c[2], &n)) {
        for (const auto &r : *view.received)
            if (r.type == n)
                return true;
        return false;
    }
    if (c[0] == "subscribed" && c.size() == 3) {
        for (const auto &s : view.subscriptions)
            if (s.first == Unescape(c[2]))
                return true;
        return false;
    }
    return false;
}

// Tries the commands one after another, each with its word count and numbers in the same test. A
// known command with unfitting arguments thus falls through to the end: "version 65" is below 66
// and answers "err unknown command version".
std::string Control::Command(const std::vector<std::string> &w) {
    const std::string &cmd = w[0];
    X_INT8 n = 0, m = 0;
    // Turns the word at a position into a client number, or 0 when the line has no such word.
    auto client = [&](size_t at) { return at < w.size() ? server_.Find(Unescape(w[at])) : 0; };
    if (cmd == "version" && w.size() == 2 && Number(w[1], &n) && n >= 66 && n <= 78) {
        server_.settings().version = static_cast<X_INT4>(n);
        if (hooks_.set_version)
            hooks_.set_version(static_cast<X_INT4>(n));
        return "ok";
    }
    if (cmd == "prefix" && w.size() <= 2) {
        // A bare "prefix" clears the prefix.
        server_.settings().prefix = w.size() == 2 ? Unescape(w[1]) : "";
        return "ok";
    }
    if (cmd == "name" && w.size() == 2) {
        server_.settings().name = Unescape(w[1]);
        return "ok";
    }
    if (cmd == "advertise" && w.size() == 2) {
        server_.settings().advertised_host = Unescape(w[1]);
        return "ok";
    }
    if (cmd == "answer" && w.size() >= 3 && Number(w[1], &n)) {
        Answer &a = server_.AnswerOf(static_cast<X_INT4>(n));
        // Items are stored one by one as they are read, so those before a bad item have already
        // taken effect when the error is answered.
        for (size_t i = 2; i < w.size(); i++) {
            // The split is at the first '=', so a value may contain more of them. Without one, the
            // whole word is the key and the value is empty.
            size_t eq = w[i].find('=');
            std::string key = w[i].substr(0, eq),
                        value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            if (key == "status" && Number(value, &m))
                a.status = static_cast<X_INT4>(m);
            else if (key == "code" && Number(value, &m))
                a.code = static_cast<X_INT4>(m);
            else if (key == "info")
                a.info = Unescape(value);
            else
                return "err bad answer item " + w[i];
        }
        return "ok";
    }
    if (cmd == "batch" && w.size() == 3 && Number(w[2], &n)) {
        server_.SetBatchResult(Unescape(w[1]), static_cast<X_INT4>(n));
        return "ok";
    }
    if (cmd == "noreply" && (w.size() == 2 || w.size() == 3) && Number(w[1], &n)) {
        // One reply is skipped unless the line gives a count.
        m = 1;
        if (w.size() == 3 && !Number(w[2], &m))
            return "err bad count";
        server_.SkipReplies(static_cast<X_INT4>(n), static_cast<X_INT4>(m));
        return "ok";
    }
    double seconds = 0.0;
    if (cmd == "delay" && w.size() == 3 && Number(w[1], &n) && Seconds(w[2], &seconds)) {
        server_.DelayReplies(static_cast<X_INT4>(n), seconds);
        return "ok";
    }
    if (cmd == "credentials" && (w.size() == 3 || w.size() == 1)) {
        // The bare command sets both texts empty.
        server_.SetCredentials(w.size() == 3 ? Unescape(w[1]) : "",
                               w.size() == 3 ? Unescape(w[2]) : "");
        return "ok";
    }
    if (cmd == "slow" && w.size() == 2 && Number(w[1], &n) && n > 0) {
        server_.settings().slow_consumer_limit = n;
        return "ok";
    }
    if (cmd == "record" && w.size() == 2) {
        // Any word other than "on" turns recording off.
        server_.settings().record = w[1] == "on";
        return "ok";
    }
    if (cmd == "udp-script") {
        // Each word becomes one reply, in the order given; the command without words sets an empty
        // script.
        std::vector<std::string> replies;
        for (size_t i = 1; i < w.size(); i++)
            replies.push_back(Unescape(w[i]));
        server_.ScriptDiscovery(std::move(replies));
        return "ok";
    }
    if (cmd == "silence" && w.size() == 3)
        return server_.Silence(client(1), w[2] == "on") ? "ok" : "err no such client";
    if (cmd == "drop" && (w.size() == 2 || w.size() == 3)) {
        // Without a count the client is dropped with 0 as its number of further messages.
        n = 0;
        if (w.size() == 3 && !Number(w[2], &n))
            return "err bad count";
        return server_.Drop(client(1), static_cast<X_INT4>(n)) ? "ok" : "err no such client";
    }
    // Builds a message from the words after client and type, then hands it to the server.
    // "field=int4:7 field=str:a%20b" appends the number 7 and then the text "a b", so the order of
    // the words is the order of the fields.
    if (cmd == "inject" && w.size() >= 3 && Number(w[2], &n)) {
        XmsgMt mt = XmsgMtLookupByNum(static_cast<X_INT4>(n));
        if (mt == nullptr)
            return "err no such type";
        Xmsg msg = XmsgCreate(mt);
        if (msg == nullptr)
            return "err no memory";
        // The first item that fails ends the loop, and the message is then not injected.
        bool ok = true;
        for (size_t i = 3; i < w.size() && ok; i++) {
            size_t eq = w[i].find('=');
            std::string key = w[i].substr(0, eq),
                        value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            if (key == "sender")
                ok = XmsgSetSender(msg, Unescape(value).c_str()) != 0;
            else if (key == "server")
                ok = XmsgSetSenderServer(msg, Unescape(value).c_str()) != 0;
            else if (key == "dest")
                ok = XmsgSetDest(msg, Unescape(value).c_str()) != 0;
            else if (key == "field")
                ok = AppendField(msg, value);
            else
                ok = false;
        }
        // The message stays owned here and is destroyed whether or not it was injected.
        ok = ok && server_.Inject(client(1), msg);
        XmsgDestroy(msg);
        return ok ? "ok" : "err cannot inject";
    }
    if (cmd == "ports" && w.size() == 1)
        return "ok " + (hooks_.ports ? hooks_.ports() : std::string("0 0"));
    if (cmd == "counts" && w.size() == 1) {
        const Counts &c = server_.counts();
        return "ok accepts=" + std::to_string(c.accepts) +
               " udp=" + std::to_string(c.udp_requests) +
               " dropped_acks=" + std::to_string(c.dropped_acks) +
               " routed=" + std::to_string(c.routed) + " closed=" + std::to_string(c.closed) +
               " live=" + std::to_string(server_.NumLive());
    }
    if (cmd == "clients" && w.size() == 1) {
        std::string out = "ok";
        for (X_INT4 id : server_.Ids())
            out += " " + std::to_string(id);
        return out;
    }
    Server::ClientView view{};
    if (cmd == "client" && w.size() == 2) {
        if (!server_.View(client(1), &view))
            return "err no such client";
        std::string subs;
        for (const auto &s : view.subscriptions)
            subs += (subs.empty() ? "" : ",") + Escape(s.first) + ":" + std::to_string(s.second);
        return "ok id=" + std::to_string(view.id) + " live=" + std::to_string(view.live) +
               " handshaken=" + std::to_string(view.handshaken) +
               " usid=" + Escape(view.unique_subject) +
               " init_usid=" + Escape(view.init.unique_subject) +
               " node=" + Escape(view.init.node) + " user=" + Escape(view.init.user) +
               " pid=" + std::to_string(view.init.pid) + " arch=" + Escape(view.init.arch) +
               " form=" + Escape(view.form) + " auth_policy=" + Escape(view.auth_policy) +
               " auth_data=" + view.auth_data +
               " disconnect=" + std::to_string(view.disconnect_mode) +
               " received=" + std::to_string(view.num_received) + " subs=" + subs;
    }
    // The optional number is the index to start from. With five messages held, 3 answers "ok 2"
    // and two lines, and 9 is cut to the end and answers "ok 0"; a negative one starts at the
    // first message.
    if (cmd == "received" && (w.size() == 2 || w.size() == 3)) {
        if (!server_.View(client(1), &view))
            return "err no such client";
        n = 0;
        if (w.size() == 3 && !Number(w[2], &n))
            return "err bad index";
        const auto &all = *view.received;
        size_t from = static_cast<size_t>(std::max<X_INT8>(0, n));
        if (from > all.size())
            from = all.size();
        std::string out = "ok " + std::to_string(all.size() - from);
        for (size_t i = from; i < all.size(); i++)
            out += "\n" + Describe(all[i]);
        return out;
    }
    if (cmd == "watches" && w.size() == 2) {
        if (!server_.View(client(1), &view))
            return "err no such client";
        std::string out = "ok " + std::to_string(view.watches->size());
        for (const std::string &watch : *view.watches)
            out += "\n" + watch;
        return out;
    }
    if (cmd == "quit" && w.size() == 1) {
        // The hook runs before the "ok" is returned and written.
        if (hooks_.quit)
            hooks_.quit();
        return "ok";
    }
    return "err unknown command " + cmd;
}

} // namespace plex::server
