// The cache protocol's message types.
#include <gtest/gtest.h>

#include <plexcore/ipc/cache.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/sync.h>

#include <string>
#include <thread>

#include "tests/support/allocfail.h"
#include "tests/support/output.h"

namespace {

// Checks that the cache calls register the message types listed in a table here, each with its
// number, name and grammar. Two entry points are driven, one taking a server connection and one
// taking nothing, and the results are read back through the library's lookups by number and by
// name. Registration is process-wide state: the expected counts of 0, 19 and 20 hold only if a
// test starts with no cache type registered. The remaining tests cover a type the application
// owns, a destroyed type, a null connection, refused memory and two threads at once.
struct Expected {
    X_INT4 num;
    const char *name;
    const char *grammar;
};

// As the cache service expects them, written out apart from the library's table.
const Expected kExpected[] = {
    {-10051, "cache_request", "str /* subj_name */  int4 /* num msgs */  real8 /* delta time */"},
    {-10050, "cache_response", "{msg /* last_message_sent */}"},
    {-10052, "cache_start", "str /* subject */  int4 /* num msgs */  real8 /* delta time */"},
    {-10053, "cache_stop", "str /* stop caching subject */"},
    {-10054, "cache_gmd_ack", "str /* ack gmd sender */ int4 /* seq num */"},
    {-10055, "cache_gmd_start", "str /* gmd sender */"},
    {-10056, "cache_gmd_stop", "str /* gmd sender */"},
    {-10057, "cache_gmd_flush", "str /* subj_name */ str /* gmd sender */"},
    {-10059, "cache_synch_request", "int4 /* size */ int4 /* phase */"},
    {-10058, "cache_synch_response",
     "int4 /* synch phase */ str_array /* gmd senders */ str_array /* subjects */ int4_array /* "
     "cache size */ real8_array /* delta time */ {msg /* last_message_sent */}"},
    {-10061, "cache_rates_poll", "str /* subj_name */"},
    {-10063, "cache_totals_poll", "/* nothing */"},
    {-10060, "cache_rates_results", "str { str real8_array }"},
    {-10062, "cache_totals_result", "str str_array real8_array"},
    {-10064, "cache_event", "int4 str_array real8_array"},
    {-10065, "cache_request_events", "bool /* status */"},
    {-10067, "cache_lv_request", "str /* subj_name */"},
    {-10066, "cache_lv_response", "str { msg } "},
    {-10068, "cache_request_no_resp",
     "str /* subj_name */  int4 /* num msgs */  real8 /* delta time */"},
    {-10069, "cache_request_no_resp_lv", "str /* subj_name */"},
};

// A handle the cache calls only test for NULL.
XipcSrvConn SomeConnection() {
    // Static, so the address stays valid after the return. What it points at is a plain int, so
    // the handle must not go to a call that looks inside a connection.
    static int object;
    return reinterpret_cast<XipcSrvConn>(&object);
}

// Looks up by number alone, so a type the application registered under a cache number counts as
// present too.
int CacheTypesPresent() {
    int present = 0;
    for (const Expected &e : kExpected)
        if (XmsgMtLookupByNum(e.num) != nullptr)
            ++present;
    return present;
}

// Every grammar parses: a refused one would be skipped without a word.
TEST(CacheTypes, AllTwentyWithTheirNamesAndGrammars) {
    ASSERT_TRUE(XipcSrvConnCacheInit(SomeConnection()));
    for (const Expected &e : kExpected) {
        SCOPED_TRACE(e.name);
        XmsgMt mt = XmsgMtLookupByNum(e.num);
        ASSERT_NE(mt, nullptr);
        X_CONST_STR name = nullptr;
        X_CONST_STR grammar = nullptr;
        ASSERT_TRUE(XmsgMtGetName(mt, &name));
        ASSERT_TRUE(XmsgMtGetGrammar(mt, &grammar));
        EXPECT_STREQ(name, e.name);
        // The comparison is byte for byte: the comments and spacing inside a grammar count, down
        // to the trailing blank of cache_lv_response.
        EXPECT_STREQ(grammar, e.grammar);
        // The lookup by name must lead to the very handle found by number.
        EXPECT_EQ(XmsgMtLookup(e.name), mt);
    }
}

// Once made, never again: a type destroyed since stays away, and a type the application
// registered first under a cache name keeps its grammar while the others are made.
TEST(CacheTypes, CreatedOncePerProcess) {
    // Registered before the library's own creation and with a grammar that differs from the
    // table's, so the later comparison can tell whose type survived.
    XmsgMt own = XmsgMtCreate("cache_stop", X_MT_CACHE_STOP, "int4");
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(XipcSrvCacheCreateUdms());
    EXPECT_EQ(XmsgMtLookupByNum(X_MT_CACHE_STOP), own);
    X_CONST_STR grammar = nullptr;
    ASSERT_TRUE(XmsgMtGetGrammar(own, &grammar));
    EXPECT_STREQ(grammar, "int4");
    EXPECT_EQ(CacheTypesPresent(), 20);

    // One of the twenty goes away after the creation has run. Both entry points still report
    // success without bringing it back, hence 20 - 1 = 19 at the end.
    ASSERT_TRUE(XmsgMtDestroy(XmsgMtLookupByNum(X_MT_CACHE_EVENT)));
    EXPECT_TRUE(XipcSrvCacheCreateUdms());
    EXPECT_TRUE(XipcSrvConnCacheInitLV(SomeConnection(), nullptr));
    EXPECT_EQ(XmsgMtLookupByNum(X_MT_CACHE_EVENT), nullptr);
    EXPECT_EQ(CacheTypesPresent(), 19);
}

TEST(CacheTypes, NullConnection) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcSrvConnCacheInit(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcSrvConnCacheInitLV(nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The null check comes before any creation, so the refused calls register nothing.
    EXPECT_EQ(CacheTypesPresent(), 0);
}

// A refused allocation leaves no cache type behind and is reported with message 188; the
// next call makes them all.
TEST(CacheTypes, RefusedMemoryLeavesNoneAndIsReported) {
    plex::test::OutputCapture out;
    // The first function is the call under test; the second checks the state after a run and is
    // told whether memory was refused in it.
    int runs = plex::test::AllocSweep(
        [] { return XipcSrvConnCacheInit(SomeConnection()) != FALSE; },
        [&](bool refused) {
            if (!refused) {
                EXPECT_EQ(CacheTypesPresent(), 20);
                return;
            }
            EXPECT_EQ(CacheTypesPresent(), 0);
            EXPECT_NE(out.text().find("Unable to create the cache message types."),
                      std::string::npos)
                << out.text();
            // Emptied so that the next refused run has to print the message itself and cannot pass
            // on text left from this one.
            out.clear();
        });
    // A single run would mean that the branch for refused memory was not exercised.
    EXPECT_GT(runs, 1);
}

TEST(CacheTypes, TwoThreadsCreateThemOnce) {
    // Locking has to be switched on before the threads start, since both reach the same table of
    // types.
    ASSERT_TRUE(XutInitThreads());
    ASSERT_TRUE(XmsgInitThreads());
    // Each thread writes its own element and the test reads them after the joins, so no lock is
    // needed here.
    X_BOOL results[2] = {FALSE, FALSE};
    std::thread a([&] { results[0] = XipcSrvCacheCreateUdms(); });
    std::thread b([&] { results[1] = XipcSrvConnCacheInit(SomeConnection()); });
    a.join();
    b.join();
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_EQ(CacheTypesPresent(), 20);
}

} // namespace
