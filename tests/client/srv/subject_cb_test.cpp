// Subject callbacks of a server connection object: matching by pattern and type, each
// (function, argument) once at its highest priority, the destination cache and its
// bounds, default subject callbacks, lookups, destroying, refused memory, and the
// callbacks registered on the object's current connection.
#include <gtest/gtest.h>

#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/alloc.h"
#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/allocfail.h"
#include "tests/support/tempdir.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::Marked;
using plex::test::StrType;
using Log = std::vector<std::string>;

// An object with only its warm connection: processing needs no server.
struct WarmObject {
    XipcSrvConn srv = nullptr;
    explicit WarmObject(const char *prefix = nullptr) {
        XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE);
        srv = XipcSrvConnCreate("/me", nullptr, plex::test::kNoServer, prefix);
        if (srv != nullptr)
            XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM);
    }
    ~WarmObject() {
        if (srv != nullptr)
            XipcSrvConnDestroy(srv);
    }
    WarmObject(const WarmObject &) = delete;
    WarmObject &operator=(const WarmObject &) = delete;
};

// What a callback writes to the log: its name, and what it saw.
struct Tag {
    std::string name;
    Log *log;
};

void Record(X_PTR srv, X_PTR call_data, X_PTR arg) {
    auto *tag = static_cast<Tag *>(arg);
    auto *data = static_cast<XipcSrvConnSubjectCbData *>(call_data);
    X_STR dest = nullptr;
    XmsgGetDest(data->msg, &dest);
    EXPECT_NE(srv, nullptr);
    EXPECT_NE(data->cb, nullptr);
    tag->log->push_back(tag->name);
}

// The log of one message of type mt to dest processed by the object.
Log Deliver(XipcSrvConn srv, Log &log, const char *dest, XmsgMt mt = nullptr) {
    log.clear();
    Xmsg msg = XmsgCreate(mt != nullptr ? mt : StrType());
    XmsgAppendStr(msg, "m");
    XmsgSetDest(msg, dest);
    EXPECT_TRUE(XipcSrvConnMsgProcess(srv, msg));
    XmsgDestroy(msg);
    return log;
}

// Whether the last run of a refusal sweep had an allocation refused.
bool last_refused = false;

XmsgMt OtherType() {
    XmsgMt mt = XmsgMtLookup("subject_cb_other");
    return mt != nullptr ? mt : XmsgMtCreate("subject_cb_other", 7002, "str");
}

TEST(SubjectCb, PatternsAndTypesChooseTheCallbacks) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag any{"any", &log}, exact{"exact", &log}, star{"star", &log}, typed{"typed", &log},
        deep{"deep", &log};
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, nullptr, nullptr, Record, &any), nullptr);
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/a/b", nullptr, Record, &exact), nullptr);
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/a/*", nullptr, Record, &star), nullptr);
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/A/B", OtherType(), Record, &typed), nullptr);
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/a/...", nullptr, Record, &deep), nullptr);
    struct Case {
        const char *dest;
        XmsgMt mt;
        Log expected; // sorted
    } const cases[] = {
        {"/a/b", nullptr, {"any", "deep", "exact", "star"}},
        {"/a/b", OtherType(), {"any", "deep", "exact", "star", "typed"}},
        {"/a/c", nullptr, {"any", "deep", "star"}},
        {"/a/c/d", nullptr, {"any", "deep"}},
        {"/x", nullptr, {"any"}},
        // A second time through the cached entries.
        {"/a/b", OtherType(), {"any", "deep", "exact", "star", "typed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        Log got = Deliver(o.srv, log, c.dest, c.mt);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    }
    // A message without a destination reaches no subject callback.
    log.clear();
    Xmsg bare = XmsgCreate(StrType());
    XmsgAppendStr(bare, "no dest");
    EXPECT_TRUE(XipcSrvConnMsgProcess(o.srv, bare));
    XmsgDestroy(bare);
    EXPECT_TRUE(log.empty());
}

// The default prefix makes a relative pattern, and "..." itself, absolute: the callback
// covers the subjects under the prefix only.
TEST(SubjectCb, RelativePatternsTakeThePrefix) {
    WarmObject o("/pfx");
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag all{"all", &log}, rel{"rel", &log};
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, nullptr, nullptr, Record, &all), nullptr);
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "q/r", nullptr, Record, &rel), nullptr);
    Log got = Deliver(o.srv, log, "/pfx/q/r");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Log{"all", "rel"}));
    EXPECT_EQ(Deliver(o.srv, log, "/other/q/r"), Log{});
    EXPECT_NE(XipcSrvConnSubjectCbLookup(o.srv, "/pfx/q/r", nullptr, Record, &rel), nullptr);
}

// The same function and argument through two patterns runs once, at the higher priority;
// priorities order the calls, also for a destination cached before they changed.
TEST(SubjectCb, OncePerPairInPriorityOrder) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag shared{"shared", &log}, low{"low", &log}, high{"high", &log};
    XutCb by_star = XipcSrvConnSubjectCbCreate(o.srv, "/a/*", StrType(), Record, &shared);
    XutCb by_exact = XipcSrvConnSubjectCbCreate(o.srv, "/a/b", nullptr, Record, &shared);
    XutCb low_cb = XipcSrvConnSubjectCbCreate(o.srv, "/a/b", nullptr, Record, &low);
    XutCb high_cb = XipcSrvConnSubjectCbCreate(o.srv, "/...", nullptr, Record, &high);
    ASSERT_TRUE(by_star && by_exact && low_cb && high_cb);
    ASSERT_TRUE(XutCbSetPriority(by_star, 1));
    ASSERT_TRUE(XutCbSetPriority(by_exact, 5));
    ASSERT_TRUE(XutCbSetPriority(low_cb, 2));
    ASSERT_TRUE(XutCbSetPriority(high_cb, 9));
    EXPECT_EQ(Deliver(o.srv, log, "/a/b", StrType()), (Log{"high", "shared", "low"}));
    // Now the entry of "/a/b" is cached; the order follows new priorities.
    ASSERT_TRUE(XutCbSetPriority(low_cb, 20));
    ASSERT_TRUE(XutCbSetPriority(by_exact, -1)); // "shared" stays at 1 through "/a/*"
    EXPECT_EQ(Deliver(o.srv, log, "/a/b", StrType()), (Log{"low", "high", "shared"}));
    // Without the pattern's type only the registration for every type matches.
    EXPECT_EQ(Deliver(o.srv, log, "/a/b", OtherType()), (Log{"low", "high", "shared"}));
    ASSERT_TRUE(XutCbDestroy(by_exact));
    EXPECT_EQ(Deliver(o.srv, log, "/a/b", OtherType()), (Log{"low", "high"}));
    EXPECT_EQ(Deliver(o.srv, log, "/a/b", StrType()), (Log{"low", "high", "shared"}));
}

void CountInto(X_PTR, X_PTR, X_PTR arg) {
    ++*static_cast<int *>(arg);
}

// Many pairs, each through two patterns, still run once each.
TEST(SubjectCb, ManyPairsEachOnce) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    std::vector<int> counts(70, 0);
    for (int &c : counts) {
        ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/g/*", nullptr, CountInto, &c), nullptr);
        ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/g/...", nullptr, CountInto, &c), nullptr);
    }
    Log log;
    Deliver(o.srv, log, "/g/h");
    EXPECT_EQ(counts, std::vector<int>(70, 1));
}

// An entry for a destination is cached; a registration made later reaches it at once; with
// a cache of size 0 it is freed after each message and built again with the same result.
TEST(SubjectCb, CacheEntriesFollowRegistrations) {
    for (X_REAL8 size : {1000.0, 0.0}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("_subject_cb_cache_size"), size));
        WarmObject o;
        ASSERT_NE(o.srv, nullptr);
        EXPECT_EQ(o.srv->cache_size, static_cast<X_INT4>(size));
        Log log;
        Tag first{"first", &log}, later{"later", &log};
        ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/d/*", nullptr, Record, &first), nullptr);
        EXPECT_EQ(o.srv->cache_count, 0); // the pattern's entry is pinned
        EXPECT_EQ(Deliver(o.srv, log, "/d/x"), Log{"first"});
        EXPECT_EQ(o.srv->cache_count, size > 0 ? 1 : 0);
        EXPECT_EQ(XsubjectTableLookup(o.srv->subject_cbs, "/d/x") != nullptr, size > 0);
        XutCb later_cb = XipcSrvConnSubjectCbCreate(o.srv, "/d/...", nullptr, Record, &later);
        ASSERT_NE(later_cb, nullptr);
        XutCbSetPriority(later_cb, -1);
        EXPECT_EQ(Deliver(o.srv, log, "/d/x"), (Log{"first", "later"}));
        EXPECT_EQ(Deliver(o.srv, log, "/d/x"), (Log{"first", "later"}));
        // The last callback of a pattern gone: its entry is an ordinary cache entry.
        ASSERT_TRUE(XutCbDestroy(later_cb));
        X_INT4 expected = size > 0 ? 2 : 0;
        EXPECT_EQ(o.srv->cache_count, expected);
        EXPECT_EQ(Deliver(o.srv, log, "/d/x"), Log{"first"});
    }
}

// Idle entries older than the timeout go when a message is dispatched; pinned entries stay.
TEST(SubjectCb, CacheTimeoutFreesIdleEntries) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag tag{"t", &log};
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/...", nullptr, Record, &tag), nullptr);
    for (const char *dest : {"/old/1", "/old/2", "/new"})
        Deliver(o.srv, log, dest);
    EXPECT_EQ(o.srv->cache_count, 3);
    // A timeout below any age makes every idle entry too old.
    o.srv->cache_timeout = -1.0;
    EXPECT_EQ(Deliver(o.srv, log, "/new"), Log{"t"});
    EXPECT_EQ(o.srv->cache_count, 0);
    for (const char *dest : {"/old/1", "/old/2", "/new"})
        EXPECT_EQ(XsubjectTableLookup(o.srv->subject_cbs, dest), nullptr) << dest;
    EXPECT_NE(XsubjectTableLookup(o.srv->subject_cbs, "/..."), nullptr);
    EXPECT_EQ(Deliver(o.srv, log, "/old/1"), Log{"t"});
}

TEST(SubjectCb, DefaultCallbacksTakeWhatNothingMatches) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag fallback{"default", &log}, sub{"sub", &log};
    EXPECT_EQ(XipcSrvConnSubjectDefaultCbLookup(o.srv, Record, &fallback), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XutCb def = XipcSrvConnSubjectDefaultCbCreate(o.srv, Record, &fallback);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(XipcSrvConnSubjectDefaultCbLookup(o.srv, Record, &fallback), def);
    EXPECT_EQ(XipcSrvConnSubjectDefaultCbCreate(o.srv, Record, &fallback), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // No subject callback at all: every message with a destination goes there.
    EXPECT_EQ(Deliver(o.srv, log, "/a"), Log{"default"});
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/s/...", nullptr, Record, &sub), nullptr);
    EXPECT_EQ(Deliver(o.srv, log, "/s/t"), Log{"sub"});
    EXPECT_EQ(Deliver(o.srv, log, "/a"), Log{"default"});
}

TEST(SubjectCb, LookupFindsThePatternNotAMatch) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag tag{"t", &log};
    EXPECT_EQ(XipcSrvConnSubjectCbLookup(o.srv, "/l/*", nullptr, Record, &tag), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XutCb cb = XipcSrvConnSubjectCbCreate(o.srv, "/l/*", StrType(), Record, &tag);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(XipcSrvConnSubjectCbLookup(o.srv, "/L/*", StrType(), Record, &tag), cb);
    struct Miss {
        const char *subject;
        XmsgMt mt;
        X_PTR arg;
    } const misses[] = {
        {"/l/x", StrType(), &tag}, // a destination the pattern matches
        {"/l/*", nullptr, &tag},   // every type, not the type registered
        {"/l/*", StrType(), &log}, // another argument
    };
    for (const Miss &m : misses) {
        SCOPED_TRACE(m.subject);
        EXPECT_EQ(XipcSrvConnSubjectCbLookup(o.srv, m.subject, m.mt, Record, m.arg), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    }
}

TEST(SubjectCb, RefusedRegistrations) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag tag{"t", &log};
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/e", nullptr, Record, &tag), nullptr);
    XipcSrvConn none = XipcSrvConnCreate("/none", nullptr, plex::test::kNoServer, nullptr);
    ASSERT_NE(none, nullptr);
    struct Case {
        const char *name;
        XipcSrvConn srv;
        const char *subject;
        XutCbFunc function;
        X_INT4 error;
    } const cases[] = {
        {"null object", nullptr, "/e", Record, X_ERR_NULL_POINTER},
        {"null function", o.srv, "/e", nullptr, X_ERR_NULL_POINTER},
        {"invalid subject", o.srv, "//", Record, X_ERR_VALUE_INVALID},
        {"duplicate", o.srv, "/e", Record, X_ERR_ALREADY_EXISTS},
        {"no connection", none, "/e", Record, X_ERR_SERVER_NOT_CONNECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XipcSrvConnSubjectCbCreate(c.srv, c.subject, nullptr, c.function, &tag), nullptr);
        EXPECT_EQ(XutErrNumGet(), c.error);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XipcSrvConnSubjectCbLookup(c.srv, c.subject, nullptr, c.function, &tag) ==
                      nullptr,
                  c.error != X_ERR_ALREADY_EXISTS);
    }
    // The duplicate changed nothing: one call.
    EXPECT_EQ(Deliver(o.srv, log, "/e"), Log{"t"});
    EXPECT_EQ(XipcSrvConnSubjectDefaultCbCreate(none, Record, &tag), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    XipcSrvConnDestroy(none);
}

// Callbacks belong to the object: they survive closing and opening again, and go with
// XipcSrvConnSubjectCbDestroyAll, which reports an object without any.
TEST(SubjectCb, DestroyAllAndLifetime) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    EXPECT_FALSE(XipcSrvConnSubjectCbDestroyAll(o.srv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    Log log;
    Tag a{"a", &log}, d{"default", &log};
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/k/*", nullptr, Record, &a), nullptr);
    ASSERT_NE(XipcSrvConnSubjectDefaultCbCreate(o.srv, Record, &d), nullptr);
    Deliver(o.srv, log, "/k/1");
    Deliver(o.srv, log, "/k/2");
    ASSERT_TRUE(XipcSrvConnClose(o.srv, X_IPC_SRV_STATUS_NONE));
    ASSERT_TRUE(XipcSrvConnOpen(o.srv, X_IPC_SRV_STATUS_WARM));
    EXPECT_EQ(Deliver(o.srv, log, "/k/1"), Log{"a"});
    EXPECT_TRUE(XipcSrvConnSubjectCbDestroyAll(o.srv));
    EXPECT_EQ(o.srv->cache_count, 0);
    EXPECT_EQ(Deliver(o.srv, log, "/k/1"), Log{});
    EXPECT_FALSE(XipcSrvConnSubjectCbDestroyAll(o.srv));
    // Registering works again afterwards.
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/k/*", nullptr, Record, &a), nullptr);
    EXPECT_EQ(Deliver(o.srv, log, "/k/1"), Log{"a"});
}

// What callbacks do to the callbacks of the message they are called for.
struct Reentry {
    XipcSrvConn srv = nullptr;
    XutCb victim = nullptr;
    Log *log = nullptr;
    Tag *added = nullptr;
    bool destroy_all = false;
};

void Meddle(X_PTR /*srv*/, X_PTR call_data, X_PTR arg) {
    auto *r = static_cast<Reentry *>(arg);
    r->log->push_back("meddle");
    if (r->victim != nullptr) {
        XutCbDestroy(r->victim);
        r->victim = nullptr;
    }
    if (r->added != nullptr) {
        XipcSrvConnSubjectCbCreate(r->srv, "/r/x", nullptr, Record, r->added);
        r->added = nullptr;
    }
    if (r->destroy_all) {
        // This callback goes with the others.
        XipcSrvConnSubjectCbDestroyAll(r->srv);
        return;
    }
    // Destroying itself is allowed too.
    XutCbDestroy(static_cast<XipcSrvConnSubjectCbData *>(call_data)->cb);
}

TEST(SubjectCb, CallbacksChangingTheirOwnDispatch) {
    // In thread mode the cache lock is taken and upgraded for real.
    ASSERT_TRUE(XipcInitThreads());
    for (bool destroy_all : {false, true}) {
        SCOPED_TRACE(destroy_all);
        WarmObject o;
        ASSERT_NE(o.srv, nullptr);
        Log log;
        Tag victim{"victim", &log}, added{"added", &log};
        Reentry r{o.srv, nullptr, &log, &added, destroy_all};
        XutCb first = XipcSrvConnSubjectCbCreate(o.srv, "/r/*", nullptr, Meddle, &r);
        r.victim = XipcSrvConnSubjectCbCreate(o.srv, "/r/x", nullptr, Record, &victim);
        ASSERT_TRUE(first && r.victim);
        XutCbSetPriority(first, 10);
        // The victim, destroyed by the earlier callback, is not called; the callback added
        // meanwhile reaches the next message.
        EXPECT_EQ(Deliver(o.srv, log, "/r/x"), Log{"meddle"});
        EXPECT_EQ(Deliver(o.srv, log, "/r/x"), destroy_all ? Log{} : Log{"added"});
    }
}

// Threads dispatch on one object while another registers and destroys.
TEST(SubjectCb, ThreadsDispatchWhileRegistering) {
    ASSERT_TRUE(XipcInitThreads());
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    std::atomic<int> calls{0};
    auto count = [](X_PTR, X_PTR, X_PTR arg) {
        static_cast<std::atomic<int> *>(arg)->fetch_add(1);
    };
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/t/...", nullptr, count, &calls), nullptr);
    ASSERT_NE(StrType(), nullptr); // made once, before the threads look it up
    constexpr int kMessages = 300;
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; t++)
        readers.emplace_back([&, t] {
            for (int i = 0; i < kMessages; i++) {
                std::string dest = "/t/" + std::to_string(t) + "/" + std::to_string(i % 7);
                Xmsg msg = Marked("m", dest.c_str());
                EXPECT_TRUE(XipcSrvConnMsgProcess(o.srv, msg)) << XutErrNumGet();
                XmsgDestroy(msg);
            }
        });
    std::atomic<int> extra{0};
    for (int i = 0; i < 100; i++) {
        XutCb cb = XipcSrvConnSubjectCbCreate(o.srv, "/t/*/3", nullptr, count, &extra);
        ASSERT_NE(cb, nullptr);
        XutCbSetPriority(cb, static_cast<X_INT2>(i % 5));
        XutCbDestroy(cb);
    }
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(calls.load(), 2 * kMessages);
}

// Runs op with its first, second, ... allocation refused until a run refuses none; op is
// told after each run whether that run had one refused. Unlike the sweep that wants every
// refusal to fail the call, this one lets op judge: a refusal the library absorbs (a table
// that stays at its size) may still succeed, but must leave everything consistent.
void SweepRefusals(const std::function<void(long n)> &arm_and_run) {
    plex::test::EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    for (long n = 1; n < 10000; n++) {
        SCOPED_TRACE(n);
        if (!(arm_and_run(n), last_refused) || testing::Test::HasFailure())
            break;
    }
}

// Every refused allocation of a registration either fails it with error 30 and leaves the
// callbacks as they were, or is absorbed and the registration is whole.
TEST(AllocRefusedSubjectCb, RegistrationKeepsTheCallbacks) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag old_tag{"old", &log}, new_tag{"new", &log};
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/m/*", nullptr, Record, &old_tag), nullptr);
    Deliver(o.srv, log, "/m/x"); // a cached destination the new one is placed in
    int failures = 0;
    SweepRefusals([&](long n) {
        XutErrNumSet(X_ERR_NONE);
        plex::core::FailNthAllocation(n);
        XutCb made = XipcSrvConnSubjectCbCreate(o.srv, "/m/...", StrType(), Record, &new_tag);
        X_INT4 error = XutErrNumGet();
        last_refused = plex::core::FailNthAllocation(0);
        if (made == nullptr) {
            EXPECT_TRUE(last_refused);
            EXPECT_EQ(error, X_ERR_NO_MEMORY);
            EXPECT_EQ(Deliver(o.srv, log, "/m/x", StrType()), Log{"old"});
            failures++;
            return;
        }
        Log got = Deliver(o.srv, log, "/m/x", StrType());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (Log{"new", "old"}));
        XutCbDestroy(made);
    });
    EXPECT_GT(failures, 0);
}

// A refused allocation in dispatch costs the message its subject callbacks, nothing more:
// the destination's entry is not kept without its registrations.
TEST(AllocRefusedSubjectCb, DispatchOfANewDestination) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag tag{"t", &log};
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/n/*", nullptr, Record, &tag), nullptr);
    SweepRefusals([&](long n) {
        std::string dest = "/n/" + std::to_string(n);
        Xmsg msg = Marked("m", dest.c_str());
        log.clear();
        plex::core::FailNthAllocation(n);
        EXPECT_TRUE(XipcSrvConnMsgProcess(o.srv, msg));
        last_refused = plex::core::FailNthAllocation(0);
        XmsgDestroy(msg);
        if (!last_refused) {
            EXPECT_EQ(log, Log{"t"});
        }
        // Whatever was refused, the same destination works at once afterwards.
        EXPECT_EQ(Deliver(o.srv, log, dest.c_str()), Log{"t"});
    });
}

// The wrappers register on the connection the object has: a callback made on the warm
// connection goes with it.
TEST(SubjectCb, ConnectionCallbacksFollowTheConnection) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    std::atomic<int> processed{0};
    auto count = [](X_PTR, X_PTR, X_PTR arg) {
        static_cast<std::atomic<int> *>(arg)->fetch_add(1);
    };
    XutCb cb = XipcSrvConnProcessCbCreate(o.srv, StrType(), count, &processed);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(XipcSrvConnProcessCbLookup(o.srv, StrType(), count, &processed), cb);
    EXPECT_EQ(XconnProcessCbLookup(o.srv->warm_conn, StrType(), count, &processed), cb);
    Log log;
    Deliver(o.srv, log, "/p");
    EXPECT_EQ(processed.load(), 1);
    struct Pair {
        const char *name;
        XutCb (*create)(XipcSrvConn, XutCbFunc, X_PTR);
        XutCb (*lookup)(XipcSrvConn, XutCbFunc, X_PTR);
    } const pairs[] = {
        {"error", XipcSrvConnErrorCbCreate, XipcSrvConnErrorCbLookup},
        {"connect", XipcSrvConnConnectCbCreate, XipcSrvConnConnectCbLookup},
        {"encode", XipcSrvConnEncodeCbCreate, XipcSrvConnEncodeCbLookup},
        {"decode", XipcSrvConnDecodeCbCreate, XipcSrvConnDecodeCbLookup},
        {"default", XipcSrvConnDefaultCbCreate, XipcSrvConnDefaultCbLookup},
        {"write buffer change", XipcSrvConnWriteBufferChangeCbCreate,
         XipcSrvConnWriteBufferChangeCbLookup},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        XutCb made = p.create(o.srv, count, &processed);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(p.lookup(o.srv, count, &processed), made);
        EXPECT_EQ(p.create(nullptr, count, &processed), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
    struct TypedPair {
        const char *name;
        XutCb (*create)(XipcSrvConn, XmsgMt, XutCbFunc, X_PTR);
        XutCb (*lookup)(XipcSrvConn, XmsgMt, XutCbFunc, X_PTR);
    } const typed[] = {
        {"read", XipcSrvConnReadCbCreate, XipcSrvConnReadCbLookup},
        {"write", XipcSrvConnWriteCbCreate, XipcSrvConnWriteCbLookup},
        {"encrypt", XipcSrvConnEncryptCbCreate, XipcSrvConnEncryptCbLookup},
        {"decrypt", XipcSrvConnDecryptCbCreate, XipcSrvConnDecryptCbLookup},
        {"queue", XipcSrvConnQueueCbCreate, XipcSrvConnQueueCbLookup},
    };
    for (const TypedPair &p : typed) {
        SCOPED_TRACE(p.name);
        XutCb made = p.create(o.srv, OtherType(), count, &processed);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(p.lookup(o.srv, OtherType(), count, &processed), made);
    }
    // Gone with the connection; the object's subject callbacks would stay.
    ASSERT_TRUE(XipcSrvConnClose(o.srv, X_IPC_SRV_STATUS_NONE));
    EXPECT_EQ(XipcSrvConnProcessCbLookup(o.srv, StrType(), count, &processed), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    ASSERT_TRUE(XipcSrvConnOpen(o.srv, X_IPC_SRV_STATUS_WARM));
    EXPECT_EQ(XipcSrvConnProcessCbLookup(o.srv, StrType(), count, &processed), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
}

// The object's own callback types before anything registered under them.
TEST(SubjectCb, OwnTypesBeforeTheirFirstRegistration) {
    WarmObject o;
    ASSERT_NE(o.srv, nullptr);
    Log log;
    Tag tag{"t", &log};
    EXPECT_EQ(XipcSrvConnOpenCbLookup(o.srv, Record, &tag), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XipcSrvConnSubjectCbLookup(o.srv, "/x", nullptr, Record, &tag), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XutCbTypeNumLookup(X_CB_TYPE_SRV_SUBJECT), nullptr);
    ASSERT_NE(XipcSrvConnSubjectCbCreate(o.srv, "/x", nullptr, Record, &tag), nullptr);
    XutCbType type = XutCbTypeNumLookup(X_CB_TYPE_SRV_SUBJECT);
    ASSERT_NE(type, nullptr);
    X_CONST_STR name = nullptr;
    X_INT4 glob = -1, local = -1;
    XutCbTypeGetName(type, &name);
    XutCbTypeGetGlobFlag(type, &glob);
    XutCbTypeGetLocalFlag(type, &local);
    EXPECT_STREQ(name, "srv_subject");
    EXPECT_EQ(glob, 1);
    EXPECT_EQ(local, 1);
}

} // namespace
