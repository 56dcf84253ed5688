// The identity of a server connection object: creation arguments, server names, status
// gating, the identity step and the user-and-password credentials.
#include <gtest/gtest.h>

#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/option.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/srv/srvconn_internal.h"

namespace {

// A std::string must not be built from a null pointer, and the marker text keeps null apart from
// an empty string in comparisons.
std::string Text(X_CONST_STR text) {
    return text != nullptr ? text : "<null>";
}

std::string Unique(XipcSrvConn srv) {
    // Starting from null makes a failed getter show up as "<null>" in the caller's comparison as
    // well as in the EXPECT here.
    X_CONST_STR text = nullptr;
    EXPECT_TRUE(XipcSrvConnSubjectGetUnique(srv, &text));
    return Text(text);
}

std::string Project(XipcSrvConn srv) {
    X_CONST_STR text = nullptr;
    EXPECT_TRUE(XipcSrvConnGetProject(srv, &text));
    return Text(text);
}

std::string Prefix(XipcSrvConn srv) {
    X_CONST_STR text = nullptr;
    EXPECT_TRUE(XipcSrvConnSubjectGetDefaultPrefix(srv, &text));
    return Text(text);
}

// Copies the texts, so the result stays valid when the object's list is replaced later. A null
// list gives an empty vector.
std::vector<std::string> Names(const XutStrListNode *list) {
    std::vector<std::string> names;
    for (; list != nullptr; list = list->next)
        names.push_back(list->text);
    return names;
}

std::vector<std::string> ServerNames(XipcSrvConn srv) {
    XutStrListNode *list = nullptr;
    EXPECT_TRUE(XipcSrvConnGetServerNamesList(srv, &list));
    return Names(list);
}

// Picks the setter by the option's type, since the options used here are of different kinds:
// project is an enum option, while unique_subject and default_subject_prefix are strings.
void SetText(const char *name, const char *value) {
    XutOption option = XutOptionLookup(name);
    ASSERT_NE(option, nullptr) << name;
    X_INT4 type = 0;
    ASSERT_TRUE(XutOptionGetType(option, &type));
    ASSERT_TRUE(type == X_OPTION_ENUM ? XutOptionSetEnum(option, value)
                                      : XutOptionSetStr(option, value))
        << name;
}

// The one rule for a default prefix, whether the setter or a server gives it.
TEST(SrvConnIdentity, PrefixesTheObjectTakes) {
    using plex::ipc::PrefixAcceptable;
    // A leading "/" is needed, a closing "/" is allowed, and a single dot inside a name is an
    // ordinary character.
    for (const char *good : {"/", "/a", "/a/b/", "/a.b"})
        EXPECT_TRUE(PrefixAcceptable(good)) << good;
    // The first two lack the leading "/". The others hold a "*" or a "...", which are refused
    // wherever they stand.
    for (const char *bad : {"", "a", "/a*", "/*", "/a/.../b", "/..."})
        EXPECT_FALSE(PrefixAcceptable(bad)) << bad;
    EXPECT_FALSE(PrefixAcceptable(nullptr));
}

TEST(SrvConnIdentity, CreationRefusesABadDefaultPrefix) {
    struct Case {
        const char *unique;
        const char *prefix;
        bool made;
    };
    // An empty prefix is accepted at creation and counts as none, although PrefixAcceptable
    // refuses the empty text. The row "/a...b" shows that three dots are refused even inside a
    // name.
    const Case cases[] = {
        {"me", "/acme", true},      {"me", "/acme/", true},  {"/abs", nullptr, true},
        {"me", "", true},           {"me", "acme", false},   {"me", "/ac*me", false},
        {"me", "/acme/...", false}, {"me", "/a...b", false},
    };
    for (const Case &c : cases) {
        // Cleared first, so that the number checked after a refusal comes from this creation and
        // not from the row before.
        XutErrNumSet(X_ERR_NONE);
        XipcSrvConn srv = XipcSrvConnCreate(c.unique, nullptr, nullptr, c.prefix);
        EXPECT_EQ(srv != nullptr, c.made) << Text(c.prefix);
        if (srv == nullptr) {
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID) << Text(c.prefix);
            continue;
        }
        // A relative unique subject takes the prefix, with one "/" between.
        if (c.prefix != nullptr && *c.prefix != '\0') {
            // "/acme" and "/acme/" lead to the same subject, "/acme/me", so one expectation serves
            // both rows.
            EXPECT_EQ(Unique(srv), "/acme/me") << c.prefix;
        }
        XipcSrvConnDestroy(srv);
    }
}

TEST(SrvConnIdentity, ServerNameTextsBecomeLists) {
    struct Case {
        const char *text;
        std::vector<std::string> names;
    };
    // Whitespace goes from everywhere in a name, so "h o s t2" becomes "host2". Pieces with
    // nothing at all between the commas are dropped, but one made of spaces counts as a piece: "a,
    // ,b" gives three names, the middle one empty, while ",,,a,,," gives just "a".
    const Case cases[] = {
        {" tcp:host1 : 5101 , h o s t2 ,,", {"tcp:host1:5101", "host2"}},
        {"a,   ,b", {"a", "", "b"}},
        {",,,a,,,", {"a"}},
        {"one", {"one"}},
        {"\ta\n,\tb", {"a", "b"}},
    };
    // One object serves all the rows, so each call must also replace the list left by the one
    // before it.
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    for (const Case &c : cases) {
        ASSERT_TRUE(XipcSrvConnSetServerNames(srv, c.text)) << c.text;
        EXPECT_EQ(ServerNames(srv), c.names) << c.text;
    }
    // No pieces, or no text, leaves no list of the object's own: the option's is used.
    XutStrListNode *option_list = nullptr;
    ASSERT_TRUE(XutOptionGetStrList(XutOptionLookup("server_names"), &option_list));
    // The cast gives the three elements one type; a bare nullptr among string literals would leave
    // the element type of the braced list undeducible.
    for (const char *text : {",,", "", static_cast<const char *>(nullptr)}) {
        ASSERT_TRUE(XipcSrvConnSetServerNames(srv, text));
        EXPECT_EQ(ServerNames(srv), Names(option_list)) << Text(text);
    }
    // A list is copied deeply.
    std::string first = "x", second = "y";
    // The nodes are initialised as next pointer, then text, and tail comes first because head
    // points to it. Nodes and characters belong to the test, not to the object.
    XutStrListNode tail{nullptr, second.data()}, head{&tail, first.data()};
    ASSERT_TRUE(XipcSrvConnSetServerNamesList(srv, &head));
    // Changing the caller's text after the call tells a deep copy from a shared pointer: a shared
    // one would now read "z".
    first[0] = 'z';
    EXPECT_EQ(ServerNames(srv), (std::vector<std::string>{"x", "y"}));
    XipcSrvConnDestroy(srv);
}

TEST(SrvConnIdentity, SettersAreGatedByTheStatus) {
    struct Setter {
        const char *what;
        std::function<X_BOOL(XipcSrvConn)> call;
        bool allowed_warm;
    };
    // The unique subject and the prefix are settled once the object is warm, so their setters are
    // refused from then on. The project, the credentials and the server names can still change
    // until the full open.
    const Setter setters[] = {
        {"unique", [](XipcSrvConn s) { return XipcSrvConnSubjectSetUnique(s, "/u"); }, false},
        {"prefix", [](XipcSrvConn s) { return XipcSrvConnSubjectSetDefaultPrefix(s, "/p"); },
         false},
        {"project", [](XipcSrvConn s) { return XipcSrvConnSetProject(s, "proj"); }, true},
        {"credentials", [](XipcSrvConn s) { return XipcSrvConnSetCredentials(s, 1, "key", 3); },
         true},
        {"user", [](XipcSrvConn s) { return XipcSrvConnSetUsernamePassword(s, "u", "p"); }, true},
        {"server names", [](XipcSrvConn s) { return XipcSrvConnSetServerNames(s, "a,b"); }, true},
    };
    XipcSrvConn srv = XipcSrvConnCreate("/before", "proj0", nullptr, "/pre");
    // The same object goes through both passes, first closed and then warm, so the values left by
    // the first pass are what the second starts from.
    for (X_INT4 status : {X_IPC_SRV_STATUS_NONE, X_IPC_SRV_STATUS_WARM}) {
        if (status == X_IPC_SRV_STATUS_WARM) {
            ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
        }
        for (const Setter &s : setters) {
            bool allowed = status == X_IPC_SRV_STATUS_NONE || s.allowed_warm;
            XutErrNumSet(X_ERR_NONE);
            // X_BOOL is compared with FALSE to obtain a real bool, which can then be matched
            // against allowed.
            EXPECT_EQ(s.call(srv) != FALSE, allowed) << s.what << " at " << status;
            if (!allowed) {
                EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_ALREADY_CONNECTED) << s.what;
            }
        }
        if (status == X_IPC_SRV_STATUS_NONE) {
            // Refused values leave the object as it was.
            EXPECT_FALSE(XipcSrvConnSubjectSetDefaultPrefix(srv, "bad"));
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
            // The two refusals are told apart by their errors: a negative length is too small,
            // while a null key with a positive length is a null pointer.
            EXPECT_FALSE(XipcSrvConnSetCredentials(srv, 1, "key", -1));
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
            EXPECT_FALSE(XipcSrvConnSetCredentials(srv, 1, nullptr, 3));
            EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
            // Reset the values the warm pass checks.
            ASSERT_TRUE(XipcSrvConnSubjectSetUnique(srv, "/before"));
            ASSERT_TRUE(XipcSrvConnSubjectSetDefaultPrefix(srv, "/pre"));
        }
    }
    // The refused ones kept their values while warm.
    EXPECT_EQ(Unique(srv), "/before");
    // The warm pass tried to set "/u" and "/p". Finding "/before" and "/pre" shows that a refused
    // setter writes nothing, whereas the permitted project setter did replace "proj0".
    EXPECT_EQ(Prefix(srv), "/pre");
    EXPECT_EQ(Project(srv), "proj");
    XipcSrvConnDestroy(srv);
}

// Explicit NULL values follow the options while closed, stay as the server saw them while
// connected, and follow the options again after closing completely.
TEST(SrvConnIdentity, TheIdentityIsFrozenWhileConnected) {
    SetText("unique_subject", "/opt/one");
    SetText("default_subject_prefix", "/optpre");
    // With all arguments null the object holds no identity of its own, so each getter consults the
    // options at the time of the call.
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Unique(srv), "/opt/one");
    SetText("unique_subject", "rel");
    // The relative value now needs the prefix: "/optpre" and "rel" make "/optpre/rel". The
    // absolute "/opt/one" before it was used as it stood.
    EXPECT_EQ(Unique(srv), "/optpre/rel");
    EXPECT_EQ(Prefix(srv), "/optpre");

    // Opening, even just to warm, stores the resolved unique subject and prefix in the object,
    // which is why the option changes below do not show.
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    SetText("unique_subject", "/opt/two");
    SetText("default_subject_prefix", "/other");
    EXPECT_EQ(Unique(srv), "/optpre/rel");
    EXPECT_EQ(Prefix(srv), "/optpre");
    // The project is frozen only while full; warm follows the option.
    SetText("project", "projA");
    EXPECT_EQ(Project(srv), "projA");

    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 0));
    // Both fields must be null again after closing. A stored value left behind would keep hiding
    // the options from the getters.
    EXPECT_EQ(srv->unique_subject, nullptr);
    EXPECT_EQ(srv->default_subject_prefix, nullptr);
    EXPECT_EQ(Unique(srv), "/opt/two");
    EXPECT_EQ(Prefix(srv), "/other");
    SetText("unique_subject", "/opt/three");
    EXPECT_EQ(Unique(srv), "/opt/three");

    // An explicit value is the object's own: the option no longer reaches it.
    ASSERT_TRUE(XipcSrvConnSubjectSetUnique(srv, "/mine"));
    SetText("unique_subject", "/opt/four");
    EXPECT_EQ(Unique(srv), "/mine");
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    // Closing drops the identity taken from the options but not one set explicitly, so "/mine"
    // must survive a whole open and close.
    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 1));
    EXPECT_EQ(Unique(srv), "/mine");
    XipcSrvConnDestroy(srv);
}

TEST(SrvConnIdentity, TheFullStepSavesAndRestoresTheProject) {
    SetText("project", "global");
    XipcSrvConn srv = XipcSrvConnCreate("/u", nullptr, nullptr, nullptr);
    // The identity step is called directly, which lets the full status be tested without a server.
    // The calls must follow the order of real status changes, because each one undoes or extends
    // what the previous one stored.
    ipcSrvConnIdentityChange(srv, X_IPC_SRV_STATUS_NONE, X_IPC_SRV_STATUS_FULL);
    SetText("project", "changed");
    // While full, the stored "global" hides the changed option. The step down to warm removes it,
    // and the option is read again.
    EXPECT_EQ(Project(srv), "global");
    ipcSrvConnIdentityChange(srv, X_IPC_SRV_STATUS_FULL, X_IPC_SRV_STATUS_WARM);
    EXPECT_EQ(Project(srv), "changed");
    ipcSrvConnIdentityChange(srv, X_IPC_SRV_STATUS_WARM, X_IPC_SRV_STATUS_NONE);
    EXPECT_EQ(Project(srv), "changed");
    // The object was created without a project, so nothing may remain stored once it is closed.
    EXPECT_EQ(srv->project, nullptr);
    XipcSrvConnDestroy(srv);
}

TEST(SrvConnIdentity, ANamedObjectReadsItsNamedOptions) {
    SetText("unique_subject", "/global/me");
    SetText("project", "globalproj");
    XipcSrvConn named = XipcSrvConnCreateNamed("alpha");
    ASSERT_NE(named, nullptr);
    ASSERT_NE(named->name, nullptr);
    // The named options are set after the object exists, so the checks below also show that they
    // are read when asked for and not at creation.
    ASSERT_TRUE(XutOptionSetStr(XutOptionNamedLookup("alpha", "unique_subject"), "named"));
    ASSERT_TRUE(XutOptionSetEnum(XutOptionNamedLookup("alpha", "project"), "alphaproj"));
    ASSERT_TRUE(XutOptionSetStr(XutOptionNamedLookup("alpha", "default_subject_prefix"), "/np"));
    // The relative "named" is joined with the named prefix "/np". This call has to come before the
    // look at the field below, because resolving the subject is what stores the prefix.
    EXPECT_EQ(Unique(named), "/np/named");
    EXPECT_EQ(Project(named), "alphaproj");
    // The named prefix became the object's own on first use.
    EXPECT_EQ(Text(named->default_subject_prefix), "/np");
    // An unnamed object made while alpha's options are set must still see the global values.
    XipcSrvConn plain = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Unique(plain), "/global/me");
    EXPECT_EQ(Project(plain), "globalproj");
    // An empty name makes an unnamed object.
    XipcSrvConn unnamed = XipcSrvConnCreateNamed("");
    EXPECT_EQ(unnamed->name, nullptr);
    XipcSrvConnDestroy(unnamed);
    XipcSrvConnDestroy(plain);
    XipcSrvConnDestroy(named);
}

TEST(SrvConnIdentity, AddDefaultPrefix) {
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, "/p/");
    XutSafeString out = XutSafeStringCreate();
    // Text already in the buffer shows that the result replaces it and is not appended to it.
    ASSERT_TRUE(XutSafeStringCopy(&out, "old text"));
    // The prefix ends in "/" and still just one separator appears: "/p/" and "a/b" give "/p/a/b".
    EXPECT_EQ(Text(XipcSrvConnSubjectAddDefaultPrefix(srv, "a/b", &out)), "/p/a/b");
    EXPECT_EQ(Text(XipcSrvConnSubjectAddDefaultPrefix(srv, "/abs", &out)), "/abs");
    EXPECT_EQ(XipcSrvConnSubjectAddDefaultPrefix(srv, nullptr, &out), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutSafeStringDestroy(out);
    XipcSrvConnDestroy(srv);
}

// The 84-byte block: the name cut to 64 bytes and padded with zeros, then the password
// record.
TEST(SrvConnIdentity, UserAndPasswordBlock) {
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    // The lengths surround the 64-byte limit. A name of 5 leaves 59 zero bytes and one of 63
    // leaves one; 64 fills the field with no terminating zero, and 65 and 200 are cut to their
    // first 64 bytes.
    for (size_t length : {5u, 63u, 64u, 65u, 200u}) {
        std::string user(length, 'u');
        ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, user.c_str(), "secret")) << length;
        // Fetched again for every length, since each call sets new credentials on the object.
        XsmCredentials cred = srv->credentials;
        ASSERT_NE(cred, nullptr);
        EXPECT_EQ(cred->type, 2u);
        // Fatal on a mismatch, because the reads below rely on the block having its full size.
        ASSERT_EQ(cred->length, 84);
        size_t kept = length < 64 ? length : 64;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(cred->data), kept), user.substr(0, kept));
        for (size_t i = kept; i < 64; i++)
            EXPECT_EQ(cred->data[i], 0) << length << " at " << i;
        X_UINT4 record[X_PASSWORD_RECORD_WORDS];
        // Copied out as words because the bytes at offset 64 are not known to be aligned for
        // X_UINT4.
        std::memcpy(record, cred->data + 64, sizeof(record));
        EXPECT_TRUE(XutPasswordCheck("secret", record)) << length;
        // Checked for each name length, so a long name that ran over into the record would be
        // noticed. The password comparison distinguishes case.
        EXPECT_FALSE(XutPasswordCheck("Secret", record)) << length;
    }
    X_INT4 before = srv->credentials->length;
    EXPECT_FALSE(XipcSrvConnSetUsernamePassword(srv, nullptr, "p"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcSrvConnSetUsernamePassword(srv, "u", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // A refused call must leave the earlier credentials in place instead of clearing them first.
    EXPECT_EQ(srv->credentials->length, before);
    XipcSrvConnDestroy(srv);
}

} // namespace
