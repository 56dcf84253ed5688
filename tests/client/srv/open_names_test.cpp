// Server names of the connect loop: start modes, "_random" and what a discovery reply's
// names may become.
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/srv/open_names.h"
#include "foundation/config/option.h"
#include "tests/support/allocfail.h"
#include "tests/support/output.h"

namespace {

using plex::ipc::StartMode;

// A list value the test owns.
class Names {
  public:
    // The nodes hold addresses inside both vectors, so each vector gets its final size before any
    // address is taken; growing one later would leave the links dangling. With {"x", "y"}, node 0
    // points to node 1, and node 1 ends the list with null.
    explicit Names(std::vector<std::string> texts) : texts_(std::move(texts)) {
        nodes_.resize(texts_.size());
        for (std::size_t i = 0; i < texts_.size(); i++) {
            nodes_[i].text = texts_[i].data();
            nodes_[i].next = i + 1 < texts_.size() ? &nodes_[i + 1] : nullptr;
        }
    }
    // An empty list is a null pointer, not a node without text. The nodes belong to this object,
    // so the pointer is good only while it lives; a temporary passed inline lasts until the end of
    // the full expression.
    const XutStrListNode *get() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

  private:
    std::vector<std::string> texts_;
    std::vector<XutStrListNode> nodes_;
};

std::vector<std::string> Texts(const XutStrListNode *list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next)
        out.emplace_back(list->text);
    return out;
}

TEST(OpenNames, StartModes) {
    // The mode word matches in any letter case but has to be followed directly by the colon.
    // "start_alwaysx:h" therefore stays whole as a name with kNever, while "start_always:" yields
    // an empty name, not null.
    struct Case {
        const char *entry;
        StartMode mode;
        const char *name;
    } const cases[] = {
        {"start_always:tcp:h:1", StartMode::kAlways, "tcp:h:1"},
        {"START_ON_DEMAND:hosta", StartMode::kOnDemand, "hosta"},
        {"Start_Never:tcp:h:1", StartMode::kNever, "tcp:h:1"},
        {"tcp:h:1", StartMode::kNever, "tcp:h:1"}, // a protocol is no start mode
        {"start_alwaysx:h", StartMode::kNever, "start_alwaysx:h"},
        {"hosta", StartMode::kNever, "hosta"},
        {"start_always:", StartMode::kAlways, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        const char *name = nullptr;
        EXPECT_EQ(plex::ipc::SplitStartMode(c.entry, &name), c.mode);
        EXPECT_STREQ(name, c.name);
    }
}

struct Randomized {
    X_BOOL ok;
    std::vector<std::string> names;
    bool copied;
};

Randomized Randomize(const Names &names) {
    // Starts as a non-null value, its own address, so a null found afterwards must have been
    // written by the call.
    XutStrListNode *out = reinterpret_cast<XutStrListNode *>(&out);
    // Braced initializers are evaluated left to right, so the call has already stored its result
    // when the last member compares out with null.
    Randomized r{XipcSrvConnRandomizeServerNames(names.get(), &out), {}, out != nullptr};
    // The strings are copied out here because the list is freed on the next line.
    r.names = Texts(out);
    plex::ut::StrListFree(out);
    return r;
}

// Pins the clock that the shuffle order depends on. A failing ASSERT in here leaves only this
// helper, and the calling test goes on.
void SetWallTime(long seconds) {
    XutTimeStruct t{};
    t.seconds = seconds;
    ASSERT_TRUE(XutSetTestWallTimeStruct(&t));
}

TEST(OpenNames, RandomKeepsTheNamesBeforeItAndShufflesTheRest) {
    SetWallTime(1000);
    Names list({"first", "second", "_RANDOM", "a", "b", "c", "d", "e", "f"});
    Randomized once = Randomize(list);
    ASSERT_TRUE(once.ok);
    ASSERT_TRUE(once.copied);
    ASSERT_EQ(once.names.size(), 8u);
    EXPECT_EQ(once.names[0], "first");
    EXPECT_EQ(once.names[1], "second");
    std::vector<std::string> rest(once.names.begin() + 2, once.names.end());
    // Comparing a sorted copy shows that the shuffle neither lost nor doubled a name, whatever
    // order came out.
    std::vector<std::string> sorted = rest;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // The same second gives the same order; some other second gives another.
    EXPECT_EQ(Randomize(list).names, once.names);
    bool changed = false;
    // Two different seconds may happen to give the same order, so up to 19 of them (1001 to 1019)
    // are tried, stopping at the first that differs.
    for (long s = 1001; s < 1020 && !changed; s++) {
        SetWallTime(s);
        changed = Randomize(list).names != once.names;
    }
    EXPECT_TRUE(changed);
}

TEST(OpenNames, RandomWithTooFewNamesOrNone) {
    plex::test::OutputCapture output;
    Randomized one = Randomize(Names({"x", "_random", "y"}));
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.names, (std::vector<std::string>{"x", "y"})); // marker dropped, order kept
    EXPECT_NE(output.text().find("fewer than two server names"), std::string::npos)
        << output.text();
    EXPECT_EQ(Randomize(Names({"_random"})).names, std::vector<std::string>{});

    // Without the underscore the word is an ordinary name. The call then succeeds but hands back
    // null instead of a copy, which tells the caller that there was no marker.
    Randomized none = Randomize(Names({"x", "random", "y"}));
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.copied);

    XutStrListNode *out = nullptr;
    EXPECT_FALSE(XipcSrvConnRandomizeServerNames(nullptr, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcSrvConnRandomizeServerNames(Names({"a"}).get(), nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(OpenNames, RandomRefusedMemoryKeepsNothing) {
    Names list({"_random", "a", "b", "c"});
    int runs = plex::test::AllocSweep(
        [&] {
            XutStrListNode *out = nullptr;
            X_BOOL ok = XipcSrvConnRandomizeServerNames(list.get(), &out);
            // Only a successful call leaves a list to free; after a refused allocation out is not
            // touched again.
            if (ok)
                plex::ut::StrListFree(out);
            return ok != FALSE;
        },
        [](bool refused) {
            if (refused) {
                EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY);
            }
        });
    EXPECT_GT(runs, 1);
}

// The protocols a reply's name may use are those the configuration names, never the
// broadcast protocol; other words are nodes for the default protocols.
TEST(OpenNames, ReplyNameCandidates) {
    Names protocols({"tcp", "udp_broadcast", "local"});
    Names servers({"start_on_demand:decnet:n:o", "udp_broadcast:h:1", "hosta", "TCP:x:1"});
    plex::ipc::ReplyNameRules rules = plex::ipc::MakeReplyNameRules(protocols.get(), servers.get());
    // The broadcast protocol is dropped and the order of the configuration is kept, which later
    // sets the order of the candidates.
    EXPECT_EQ(rules.protocols, (std::vector<std::string>{"tcp", "local"}));
    // The server entries add to the allowed protocols: "decnet" is found behind its start mode,
    // "hosta" names no protocol, and "TCP" is already there as "tcp".
    EXPECT_EQ(rules.allowed, (std::vector<std::string>{"tcp", "local", "decnet"}));
    using V = std::vector<std::string>;
    // A name with a colon gives itself or nothing, depending on the allowed list, and loses
    // whatever follows "?". A bare word gives one candidate for each entry of rules.protocols, so
    // "hostb" gets no "decnet:hostb". "local" is the exception that stands alone.
    struct Case {
        const char *name;
        V candidates;
    } const cases[] = {
        {"tcp:h:5", {"tcp:h:5"}},
        {"TCP:h:5?compression=true&x=1", {"TCP:h:5"}},
        {"decnet:n:o", {"decnet:n:o"}},
        {"udp_broadcast:h:5", {}},
        {"sna:lu:mode", {}},
        {"plugin:h:1", {}},
        {"hostb", {"tcp:hostb", "local:hostb"}},
        {"_node", {"tcp:_node", "local:_node"}},
        {"udp_broadcast", {"tcp:udp_broadcast", "local:udp_broadcast"}},
        {"sna", {"tcp:sna", "local:sna"}},
        {"local", {"local"}},
        {"?x=1", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plex::ipc::ReplyNameCandidates(c.name, rules), c.candidates);
    }
}

} // namespace
