// Link names: the splitters, the expansion of short names, and the comparison.
#include <gtest/gtest.h>

#include <plexcore/conn/link.h>
#include <plexcore/ut/err.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "transport/link/link_name.h"
#include "transport/link/registry.h"

namespace {

using plex::test::EnvOverride;
using plex::test::OutputCapture;

// The name stays null if the driver gives none. EXPECT_STREQ copes with that, but Record below
// builds a std::string from the result and needs a real name.
X_CONST_STR DriverName(XipcLinkDriver driver) {
    X_CONST_STR name = nullptr;
    XipcLinkDriverGetName(driver, &name);
    return name;
}

// What a parse should give. Rows that fail fill in only ok and error, and a row that succeeds with
// a null address leaves the address unchecked.
struct Split {
    bool ok;
    X_INT4 error;
    const char *driver = nullptr, *node = nullptr, *address = nullptr;
};

// Runs of colons count as one separator, also at the start, so "tcp::5101" has two parts and not
// an empty node. The protocol ignores case, and a fourth part is dropped. A text of 4095
// characters still passes ("tcp:a:" is 6, plus 4089), while 4096 is too large, as is a protocol of
// 256. An unknown protocol is not found, but one with a slash is invalid.
TEST(LinkNameSplit, ParseNameTakesProtocolNodeAndAddress) {
    struct Case {
        std::string name;
        Split want;
    } cases[] = {
        {"tcp:hosta:5101", {true, 0, "tcp", "hosta", "5101"}},
        {"TCP:hosta:5101:more", {true, 0, "tcp", "hosta", "5101"}},
        {"::tcp:::hosta::5101", {true, 0, "tcp", "hosta", "5101"}},
        {"tcp:hosta:5101?x=1", {true, 0, "tcp", "hosta", "5101?x=1"}},
        {"tcp::5101", {false, X_ERR_VALUE_INVALID}},
        {"tcp:hosta", {false, X_ERR_VALUE_INVALID}},
        {"", {false, X_ERR_VALUE_INVALID}},
        {":::", {false, X_ERR_VALUE_INVALID}},
        {"nolib:a:b", {false, X_ERR_NOT_FOUND}},
        {"a/b:a:b", {false, X_ERR_VALUE_INVALID}},
        {std::string(256, 'p') + ":a:b", {false, X_ERR_VALUE_TOO_LARGE}},
        {"tcp:a:" + std::string(4090, 'x'), {false, X_ERR_VALUE_TOO_LARGE}},
        {"tcp:a:" + std::string(4089, 'x'), {true, 0, "tcp", "a", nullptr}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        // The parser cuts the text in place, so each case works on its own writable copy.
        std::string text = c.name;
        XipcLinkDriver driver = nullptr;
        X_STR node = nullptr, address = nullptr;
        // Cleared so that the number read after a failure is the one this call set.
        XutErrNumSet(X_ERR_NONE);
        ASSERT_EQ(XipcLinkParseName(text.data(), &driver, &node, &address), c.want.ok ? 1 : 0);
        if (!c.want.ok) {
            EXPECT_EQ(XutErrNumGet(), c.want.error);
            continue;
        }
        EXPECT_STREQ(DriverName(driver), c.want.driver);
        EXPECT_STREQ(node, c.want.node);
        // The longest accepted name has no expected address in its row, so only its driver and
        // node are compared.
        if (c.want.address != nullptr) {
            EXPECT_STREQ(address, c.want.address);
        }
        // The parts lie in the caller's text, cut in place.
        EXPECT_GE(node, text.data());
        EXPECT_LT(node, text.data() + text.size());
    }
    std::string t = "tcp:a:b";
    XipcLinkDriver d;
    X_STR n, a;
    // A null text and a null place for a result fail alike, with the null pointer error.
    EXPECT_FALSE(XipcLinkParseName(nullptr, &d, &n, &a));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcLinkParseName(t.data(), &d, &n, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// With RUN_TEST set, XipcLinkParseName turns the local protocol into tcp whatever the address is.
// An address is replaced only where the rows show a single final digit from 1 to 9, which is added
// to 4260: "RERIDIRA2" gives 4262 and "Server9" gives 4269. "s0", "s10" and "other" keep their
// text, and a name that already says tcp is left alone.
TEST(LinkNameSplit, RunTestMapsLocalNamesToTestPortsOnlyInParseName) {
    EnvOverride run("RUN_TEST", "1");
    struct Case {
        const char *name, *driver, *address;
    } cases[] = {
        {"local:hosta:RERIDIRA2", "tcp", "4262"},
        {"LOCAL:hosta:s1", "tcp", "4261"},
        {"local:hosta:Server9", "tcp", "4269"},
        {"local:hosta:s0", "tcp", "s0"},
        {"local:hosta:s10", "tcp", "s10"},
        {"local:hosta:other", "tcp", "other"},
        {"tcp:hosta:s2", "tcp", "s2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.name;
        XipcLinkDriver driver = nullptr;
        X_STR node = nullptr, address = nullptr;
        ASSERT_TRUE(XipcLinkParseName(text.data(), &driver, &node, &address));
        EXPECT_STREQ(DriverName(driver), c.driver);
        EXPECT_STREQ(node, "hosta");
        EXPECT_STREQ(address, c.address);
    }
    // The extended parser does not apply the mapping: the same name keeps its local driver and its
    // address.
    std::string text = "local:hosta:RERIDIRA2";
    XipcLinkDriver driver = nullptr;
    X_STR node = nullptr, address = nullptr;
    XipcLinkProps props = nullptr;
    ASSERT_TRUE(XipcLinkParseExtendedName(text.data(), &driver, &node, &address, &props));
    EXPECT_STREQ(DriverName(driver), "local");
    EXPECT_STREQ(address, "RERIDIRA2");
}

TEST(LinkNameSplit, ExtendedNamePassesOnlyTheFourKeysThrough) {
    struct Case {
        const char *name;
        Split want;
        const char *props; // a name that must be present, or NULL for no properties
    } cases[] = {
        {"tcp:hosta:5101", {true, 0, "tcp", "hosta", "5101"}, nullptr},
        {"tcp:hosta:5101?compression=true", {true, 0, "tcp", "hosta", "5101"}, "compression"},
        {"tcp:hosta:5101?version=3&x=1&cipher_suite=a&cipher_suite=b&client_auth=no&"
         "max_record_length=9",
         {true, 0, "tcp", "hosta",
          "5101?cipher_suite=a&cipher_suite=b&client_auth=no&max_record_length=9&version=3&"},
         "x"},
        {"tcp:hosta:5101:x?version=1?ignored",
         {true, 0, "tcp", "hosta", "5101:x?version=1&"},
         "version"},
        {"tcp:hosta:??version=1", {true, 0, "tcp", "hosta", "version=1"}, nullptr},
        {"tcp:hosta", {false, X_ERR_VALUE_INVALID}, nullptr},
        {"nolib:hosta:1?version=1", {false, X_ERR_NOT_FOUND}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.name;
        XipcLinkDriver driver = nullptr;
        X_STR node = nullptr, address = nullptr;
        // Starts as a non-null pointer that is no property list, so the null checks below hold
        // only if the parser itself clears it, on failure as well as for a name without
        // properties.
        XipcLinkProps props = reinterpret_cast<XipcLinkProps>(&text);
        XutErrNumSet(X_ERR_NONE);
        ASSERT_EQ(XipcLinkParseExtendedName(text.data(), &driver, &node, &address, &props),
                  c.want.ok ? 1 : 0);
        if (!c.want.ok) {
            EXPECT_EQ(XutErrNumGet(), c.want.error);
            EXPECT_EQ(props, nullptr);
            continue;
        }
        EXPECT_STREQ(DriverName(driver), c.want.driver);
        EXPECT_STREQ(node, c.want.node);
        EXPECT_STREQ(address, c.want.address);
        if (c.props == nullptr) {
            EXPECT_EQ(props, nullptr);
        } else {
            X_STR value = nullptr;
            ASSERT_NE(props, nullptr);
            EXPECT_TRUE(XipcLinkPropsGetFirstStr(props, c.props, &value));
            // A property list the parser hands out belongs to the caller.
            XipcLinkPropsDestroy(props);
        }
    }
}

// The address with its pass-through properties lives in the link layer's own per-thread
// text: an error text of an unknown number does not overwrite it, nor another thread.
TEST(LinkNameSplit, PassThroughAddressIsPerThreadAndSurvivesErrorTexts) {
    std::string text = "tcp:hosta:5101?version=3";
    XipcLinkDriver driver;
    X_STR node, address;
    XipcLinkProps props;
    ASSERT_TRUE(XipcLinkParseExtendedName(text.data(), &driver, &node, &address, &props));
    // Makes an error text for a number that is not known, which must not land in the buffer that
    // address points to.
    XutErrNumToStr(987654);
    std::string other;
    std::thread t([&] {
        // Much longer than the first name, so that a buffer shared between the threads would
        // visibly change the first address.
        std::string t2 = "tcp:hostb:6000?client_auth=" + std::string(600, 'y');
        XipcLinkDriver d2;
        X_STR n2, a2;
        XipcLinkProps p2;
        if (XipcLinkParseExtendedName(t2.data(), &d2, &n2, &a2, &p2)) {
            // Copied inside the thread, because the address lies in that thread's own text and
            // must not be used once the thread has ended. If the parse fails, other stays empty
            // and the comparison below fails.
            other = a2;
            XipcLinkPropsDestroy(p2);
        }
    });
    t.join();
    EXPECT_STREQ(address, "5101?version=3&");
    EXPECT_EQ(other, "6000?client_auth=" + std::string(600, 'y') + "&");
    XipcLinkPropsDestroy(props);
}

// One call of the traversal's callback. from_list is 1 when the protocol came from the list and 0
// when the name itself gave it. The defaulted comparison lets whole vectors of calls be compared
// at once.
struct Seen {
    std::string driver, short_name, link_name;
    X_INT4 from_list;
    bool operator==(const Seen &) const = default;
};

// The calls recorded so far and the one to accept. With -1 none is accepted, so the traversal runs
// to its end.
struct Expansion {
    std::vector<Seen> seen;
    int accept_at = -1; // the call (0-based) that returns non-zero
};

// Logs the call first, then compares its index with accept_at: the first call makes the size 1, so
// its index is 0. The 42 is an arbitrary non-zero answer that ends the traversal and should come
// back as its result. The texts are copied into strings, so nothing depends on info after the
// call.
X_INT4 Record(XipcLinkDriver driver, XipcLinkNameExpandInfo *info, X_PTR arg) {
    auto *e = static_cast<Expansion *>(arg);
    e->seen.push_back({DriverName(driver), info->short_name, info->link_name, info->from_list});
    return static_cast<int>(e->seen.size()) - 1 == e->accept_at ? 42 : 0;
}

// Builds the linked list the traversal takes out of plain words. The nodes point into texts and at
// each other, so the object has to stay in place and its vectors unchanged while the list is in
// use.
struct ProtocolList {
    std::vector<std::string> texts;
    std::vector<XutStrListNode> nodes;
    explicit ProtocolList(std::vector<std::string> words) : texts(std::move(words)) {
        // Sized in one step before any link is set, since growing later would move the nodes that
        // next points to.
        nodes.resize(texts.size());
        for (size_t i = 0; i < texts.size(); i++) {
            nodes[i].text = texts[i].data();
            nodes[i].next = i + 1 < texts.size() ? &nodes[i + 1] : nullptr;
        }
    }
    const XutStrListNode *head() const { return nodes.empty() ? nullptr : nodes.data(); }
};

// A bare node is tried with each protocol of the list and gets the default address 5101. A bare
// protocol or a full name needs no list. An empty node and "_node" in either case become the
// forced node name, and properties stay behind the filled-in address. Protocols that cannot be
// found, like "nolib", are passed over. "hosta:6000" is read as a protocol and an address-less
// node: not found with a list, invalid without one.
TEST(LinkNameExpand, WorkedExamplesAndEdgeCases) {
    // Fixes the local node name, so the expected texts do not depend on the machine.
    EnvOverride node("ZB_FORCE_NODE_NAME", "mynode");
    ProtocolList tcp({"tcp"});
    ProtocolList two({"tcp", "udp_broadcast"});
    ProtocolList skip({"nolib", "tcp"});
    struct Case {
        const char *name;
        const XutStrListNode *list;
        int accept_at;
        X_INT4 result, error;
        std::vector<Seen> seen;
    } cases[] = {
        {"hosta", tcp.head(), 0, 42, 0, {{"tcp", "hosta", "tcp:hosta:5101", 1}}},
        {"", tcp.head(), 0, 42, 0, {{"tcp", "", "tcp:mynode:5101", 1}}},
        {"_node", tcp.head(), 0, 42, 0, {{"tcp", "_node", "tcp:mynode:5101", 1}}},
        {"_NODE", tcp.head(), 0, 42, 0, {{"tcp", "_NODE", "tcp:mynode:5101", 1}}},
        {"tcp", tcp.head(), 0, 42, 0, {{"tcp", "tcp", "tcp:mynode:5101", 0}}},
        {"tcp", nullptr, 0, 42, 0, {{"tcp", "tcp", "tcp:mynode:5101", 0}}},
        {"TCP:hosta", tcp.head(), 0, 42, 0, {{"tcp", "TCP:hosta", "tcp:hosta:5101", 0}}},
        {"tcp:hosta:6000?x=1",
         tcp.head(),
         0,
         42,
         0,
         {{"tcp", "tcp:hosta:6000?x=1", "tcp:hosta:6000?x=1", 0}}},
        {"tcp:_NODE:6000", tcp.head(), 0, 42, 0, {{"tcp", "tcp:_NODE:6000", "tcp:mynode:6000", 0}}},
        {"tcp:_node", tcp.head(), 0, 42, 0, {{"tcp", "tcp:_node", "tcp:mynode:5101", 0}}},
        {"hosta",
         tcp.head(),
         -1,
         0,
         X_ERR_END_OF_TRAVERSAL,
         {{"tcp", "hosta", "tcp:hosta:5101", 1}}},
        {"tcp", tcp.head(), -1, 0, X_ERR_END_OF_TRAVERSAL, {{"tcp", "tcp", "tcp:mynode:5101", 0}}},
        {"hosta?compression=true",
         two.head(),
         -1,
         0,
         X_ERR_END_OF_TRAVERSAL,
         {{"tcp", "hosta?compression=true", "tcp:hosta:5101?compression=true", 1},
          {"udp_broadcast", "hosta?compression=true", "udp_broadcast:hosta:5101?compression=true",
           1}}},
        {"hosta", two.head(), 0, 42, 0, {{"tcp", "hosta", "tcp:hosta:5101", 1}}},
        {"hosta", skip.head(), 0, 42, 0, {{"tcp", "hosta", "tcp:hosta:5101", 1}}},
        {"hosta", nullptr, 0, 0, X_ERR_VALUE_INVALID, {}},
        {"tcp:", tcp.head(), 0, 0, X_ERR_VALUE_INVALID, {}},
        {"tcp:hosta:", tcp.head(), 0, 0, X_ERR_VALUE_INVALID, {}},
        {"hosta:6000", tcp.head(), 0, 0, X_ERR_NOT_FOUND, {}},
        {"hosta:6000", nullptr, 0, 0, X_ERR_VALUE_INVALID, {}},
        {"a/b", tcp.head(), 0, 42, 0, {{"tcp", "a/b", "tcp:a/b:5101", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.list ? "" : " (no list)"));
        Expansion e;
        e.accept_at = c.accept_at;
        XutErrNumSet(X_ERR_NONE);
        // The result is the callback's 42 when a call was accepted and 0 otherwise. A traversal
        // that offers names but finds no taker ends with the end-of-traversal error, so 0 alone
        // does not mean that nothing expanded.
        EXPECT_EQ(XipcLinkNameExpandTraverse(c.name, "REridira", c.list, Record, &e), c.result);
        if (c.result == 0) {
            EXPECT_EQ(XutErrNumGet(), c.error);
        }
        EXPECT_EQ(e.seen, c.seen);
    }
}

// Which address is filled in depends on both the service name and the protocol. For "Pellmoor" the
// local protocol gets the service name in capitals, and decnet has no default at all.
TEST(LinkNameExpand, DefaultsAndArguments) {
    EnvOverride node("ZB_FORCE_NODE_NAME", "mynode");
    ProtocolList decnet({"decnet"});
    Expansion e;
    // decnet has no Pellmoor definition: a node alone does not expand, a full name does.
    EXPECT_EQ(XipcLinkNameExpandTraverse("hosta", "Pellmoor", decnet.head(), Record, &e), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_TRUE(e.seen.empty());
    // Nothing has been recorded yet, so the next call has index 0 and is accepted.
    e.accept_at = 0;
    EXPECT_EQ(XipcLinkNameExpandTraverse("decnet:hosta:X", "Pellmoor", nullptr, Record, &e), 42);
    ASSERT_EQ(e.seen.size(), 1u);
    EXPECT_EQ(e.seen[0].link_name, "decnet:hosta:X");
    // accept_at counts from the start of seen, so the log must be emptied for the next call to be
    // number 0 again.
    e.seen.clear();
    EXPECT_EQ(XipcLinkNameExpandTraverse("local", "Pellmoor", nullptr, Record, &e), 42);
    ASSERT_EQ(e.seen.size(), 1u);
    EXPECT_EQ(e.seen[0].link_name, "local:mynode:PELLMOOR");

    // The name, the service name and the callback are each required. The protocol list is not, and
    // is null in these calls.
    EXPECT_EQ(XipcLinkNameExpandTraverse(nullptr, "REridira", nullptr, Record, &e), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XipcLinkNameExpandTraverse("a", nullptr, nullptr, Record, &e), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XipcLinkNameExpandTraverse("a", "REridira", nullptr, nullptr, &e), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // At 4096 characters the name as a whole is too long. The next case is short overall but has a
    // protocol of 256 characters.
    std::string long_name(4096, 'a');
    EXPECT_EQ(XipcLinkNameExpandTraverse(long_name.c_str(), "REridira", nullptr, Record, &e), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    std::string long_protocol = std::string(256, 'p') + ":x:1";
    ProtocolList tcp({"tcp"});
    EXPECT_EQ(XipcLinkNameExpandTraverse(long_protocol.c_str(), "REridira", tcp.head(), Record, &e),
              0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
}

// A name with ":" that does not expand is reported with catalog message 179, and the
// caller still gets the expansion's own error.
TEST(LinkNameExpand, ReportsAFailedFullNameAndKeepsItsError) {
    OutputCapture out;
    ProtocolList tcp({"tcp"});
    Expansion e;
    // The message names the link without its properties: "?p=1" does not appear in the expected
    // text.
    EXPECT_EQ(XipcLinkNameExpandTraverse("hosta:6000?p=1", "REridira", tcp.head(), Record, &e), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_NE(out.text().find("Unable to expand the link name hosta:6000: doesn't exist."),
              std::string::npos)
        << out.text();
    // Drops the first message, so the second check cannot match old output.
    out.clear();
    EXPECT_EQ(XipcLinkNameExpandTraverse("tcp:", "REridira", tcp.head(), Record, &e), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // The double colon is the name "tcp:" followed by the colon of the message.
    EXPECT_NE(out.text().find("tcp:: value invalid"), std::string::npos) << out.text();
}

X_BOOL SameText(X_CONST_STR a, X_CONST_STR b, X_INT4 *same) {
    *same = std::string(a) == b;
    return TRUE;
}

TEST(LinkNameCompare, ComparesTheEndpointsNamed) {
    struct Case {
        const char *a, *b;
        X_INT4 same;
    } cases[] = {
        {"socks5:hosta:tcp.5101", "tcp:hosta:5101", 1},
        {"socks4:hosta:5101", "tcp:hosta:5101", 1},
        {"HTTP_CONNECT:hosta:local.X", "local:hosta:x", 1},
        {"socks5:hosta:tcp.5101", "tcp:hosta:5102", 0},
        {"local:a:x", "local:A:x", 1},
        {"local:a:x", "local:b:x", 0},
        {"decnet:a:x", "local:a:x", 0},
        {"tcp:a:1?p=1", "tcp:a:1", 1},
        {"TCP:localhost:5101", "tcp:127.0.0.1:5101", 1},
        {"sslv3:localhost:1", "SSL:127.0.0.1:1", 0},
        {"ssl3:localhost:1", "SSL3:127.0.0.1:1", 1},
        {"local:localhost:1", "local:127.0.0.1:1", 0},
        {"sna:localhost:LU1.M1", "SNA:127.0.0.1:LU1.M2", 1},
        {"sna:localhost:LU1.M1.P1", "sna:localhost:LU1.M1.P2", 0},
        {"sna:localhost:LU1", "sna:127.0.0.2:LU1", 0},
        {"sna:hosta:NINECHARS", "sna:hosta:NINECHARS", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        X_INT4 result = -1;
        // A number planted beforehand: a successful comparison must leave the caller's error
        // alone, also when the answer is "different".
        XutErrNumSet(X_ERR_TIMEOUT);
        ASSERT_TRUE(XipcLinkNameCompare(c.a, c.b, &result));
        EXPECT_EQ(result, c.same);
        EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    }
    // A malformed name on either side fails the call, rather than counting as different.
    struct Bad {
        std::string a, b;
        X_INT4 error;
    } bad[] = {
        {"tcp::5101", "tcp:a:5101", X_ERR_VALUE_INVALID},
        {"tcp:a:5101", "tcp:a", X_ERR_VALUE_INVALID},
        {"", "tcp:a:1", X_ERR_VALUE_INVALID},
        {std::string(4096, 'a'), "tcp:a:1", X_ERR_VALUE_TOO_LARGE},
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.a.substr(0, 20) + " " + c.b);
        X_INT4 result = -1;
        EXPECT_FALSE(XipcLinkNameCompare(c.a.c_str(), c.b.c_str(), &result));
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    X_INT4 result;
    EXPECT_FALSE(XipcLinkNameCompare(nullptr, "tcp:a:1", &result));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcLinkNameCompare("tcp:a:1", "tcp:a:1", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // The node comparison goes through its seam.
    plex::conn::SetNodeCompare(SameText);
    // The replacement compares text, so two spellings of the same host now differ.
    ASSERT_TRUE(XipcLinkNameCompare("tcp:localhost:1", "tcp:127.0.0.1:1", &result));
    EXPECT_EQ(result, 0);
    // Null brings back the built-in comparison. The hook outlives this test, so leaving SameText
    // in place would change the results of tests that run later.
    plex::conn::SetNodeCompare(nullptr);
    ASSERT_TRUE(XipcLinkNameCompare("tcp:localhost:1", "tcp:127.0.0.1:1", &result));
    EXPECT_EQ(result, 1);
}

// The view covers only "::a::b" of the longer text. The last token has to be "b"; reading on to
// the next separator in the underlying string would give "b?c". Once the tokens are used up,
// further calls keep answering false.
TEST(LinkNameTokenizer, SkipsRunsOfSeparatorsAndReadsNothingBeyondTheView) {
    std::string text = "::a::b?c";
    plex::conn::Tokenizer tok(std::string_view(text).substr(0, 6));
    std::string_view t;
    ASSERT_TRUE(tok.Next(":", &t));
    EXPECT_EQ(t, "a");
    ASSERT_TRUE(tok.Next(":", &t));
    EXPECT_EQ(t, "b"); // cut at the view's end
    EXPECT_FALSE(tok.Next(":", &t));
    EXPECT_FALSE(tok.Next(":", &t));
}

} // namespace
