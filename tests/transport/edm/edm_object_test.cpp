// Managers and their objects under the fake wait driver: adds and their refusals,
// lookups, removal, migration, traversal, accessors, printing and refused allocations.
#include <gtest/gtest.h>

#include <plexcore/conn/edm.h>
#include <plexcore/ut/err.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/allocfail.h"
#include "tests/transport/edm/edm_fixture.h"

namespace {

using namespace plex::test;

// The print callback takes no context pointer, so Collect gathers its output here. Nothing clears
// it, and the tests search it with find instead of comparing it as a whole.
std::string printed;

int Collect(X_CONST_STR format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    printed += line;
    return n;
}

// One manager per test on the fake driver. No test wall time is set here, so the tests compare no
// exact clock values; the creation time, for one, only has to be above 0.
class EdmObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeDriver::Install();
        edm = XedmCreate("objects");
        ASSERT_NE(edm, nullptr);
    }
    void TearDown() override {
        // gtest runs TearDown even when the ASSERT in SetUp failed, and then there is no manager
        // to destroy.
        if (edm != nullptr) {
            EXPECT_TRUE(XedmDestroy(edm));
        }
    }
    XedmObject Source(int *handle, const char *name, X_INT4 check_mode = 0) {
        return XedmSourceAdd(edm, handle, 0, NoMultiplex, 0x7000, check_mode, Record,
                             const_cast<char *>(name));
    }
    XedmStats Stats() {
        XedmStats stats{};
        XedmGetStats(edm, &stats);
        return stats;
    }
    Xedm edm = nullptr;
    int fd_a = 11, fd_b = 12;
};

// A null name becomes "NoName", and a name of 600 characters comes back whole. Comparing with a
// std::string checks the text; between two plain pointers EXPECT_EQ would compare addresses, hence
// EXPECT_STREQ for the literals.
TEST_F(EdmObjects, CreateNamesTheManagerAndItsTrace) {
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XedmGetName(edm, &name));
    EXPECT_STREQ(name, "objects");
    Xedm unnamed = XedmCreate(nullptr);
    ASSERT_TRUE(XedmGetName(unnamed, &name));
    EXPECT_STREQ(name, "NoName");
    XedmDestroy(unnamed);
    std::string long_name(600, 'n');
    Xedm named = XedmCreate(long_name.c_str());
    ASSERT_NE(named, nullptr);
    ASSERT_TRUE(XedmGetName(named, &name));
    EXPECT_EQ(name, long_name);
    XedmDestroy(named);

    EXPECT_GT(Stats().create_time, 0.0);
    X_PTR prop = nullptr;
    ASSERT_TRUE(XedmSetUserProp(edm, &fd_a));
    ASSERT_TRUE(XedmGetUserProp(edm, &prop));
    EXPECT_EQ(prop, &fd_a);
    EXPECT_FALSE(XedmGetName(nullptr, &name));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XedmGetStats(edm, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// Modes 10 and 8 fail as invalid values, modes 2 and 3 as type mismatches, so a caller can tell a
// mode out of range from one that does not fit this kind of object. A source without a
// set-multiplex function gets a third error, unsupported.
TEST_F(EdmObjects, RefusedAddsSetTheirErrorAndListNothing) {
    // Gives the cases a non-null address and nothing more. The link case casts it to XipcLink, so
    // check mode 2 has to be refused before the link is read.
    char thing = 0;
    struct Case {
        const char *what;
        std::function<XedmObject()> add;
        X_INT4 error;
    };
    const Case cases[] = {
        {"null manager", [&] { return XedmTimeoutAdd(nullptr, 1.0, Record, nullptr); },
         X_ERR_NULL_POINTER},
        {"type 1",
         [&] { return XedmObjectAdd(edm, 1, &thing, 0, 0, NoMultiplex, 0, 0, Record, nullptr); },
         X_ERR_VALUE_INVALID},
        {"type 5",
         [&] { return XedmObjectAdd(edm, 5, &thing, 0, 0, NoMultiplex, 0, 0, Record, nullptr); },
         X_ERR_VALUE_INVALID},
        {"mode 10",
         [&] { return XedmObjectAdd(edm, 2, &thing, 10, 0, NoMultiplex, 0, 0, Record, nullptr); },
         X_ERR_VALUE_INVALID},
        {"mode 2",
         [&] { return XedmObjectAdd(edm, 2, &thing, 2, 0, NoMultiplex, 0, 0, Record, nullptr); },
         X_ERR_TYPE_MISMATCH},
        {"no thing",
         [&] { return XedmObjectAdd(edm, 2, nullptr, 0, 0, NoMultiplex, 0, 0, Record, nullptr); },
         X_ERR_NULL_POINTER},
        {"no callback",
         [&] { return XedmObjectAdd(edm, 2, &thing, 0, 0, NoMultiplex, 0, 0, nullptr, nullptr); },
         X_ERR_NULL_POINTER},
        {"I/O check mode 2",
         [&] { return XedmObjectAdd(edm, 2, &thing, 0, 0, NoMultiplex, 0, 2, Record, nullptr); },
         X_ERR_VALUE_INVALID},
        {"source mode 3",
         [&] { return XedmSourceAdd(edm, &fd_a, 3, NoMultiplex, 0, 0, Record, nullptr); },
         X_ERR_TYPE_MISMATCH},
        {"source mode 8",
         [&] { return XedmSourceAdd(edm, &fd_a, 8, NoMultiplex, 0, 0, Record, nullptr); },
         X_ERR_VALUE_INVALID},
        {"source check mode -1",
         [&] { return XedmSourceAdd(edm, &fd_a, 0, NoMultiplex, 0, -1, Record, nullptr); },
         X_ERR_VALUE_INVALID},
        {"no set-multiplex",
         [&] { return XedmSourceAdd(edm, &fd_a, 0, nullptr, 0, 0, Record, nullptr); },
         X_ERR_UNSUPPORTED},
        {"negative interval", [&] { return XedmTimeoutAdd(edm, -1.0, Record, nullptr); },
         X_ERR_VALUE_INVALID},
        {"NaN interval", [&] { return XedmTimeoutAdd(edm, std::nan(""), Record, nullptr); },
         X_ERR_VALUE_INVALID},
        {"link check mode 2",
         [&] { return XedmLinkAdd(edm, reinterpret_cast<XipcLink>(&thing), 2, Record, nullptr); },
         X_ERR_VALUE_INVALID},
    };
    for (const Case &c : cases) {
        // Reset for each case, or the code left by the previous one could pass for this one's, as
        // several neighbours expect the same error.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(c.add(), nullptr) << c.what;
        EXPECT_EQ(XutErrNumGet(), c.error) << c.what;
    }
    XedmStats stats = Stats();
    EXPECT_EQ(stats.num_io_objects + stats.num_timeout_objects + stats.num_event_objects, 0u);
}

// An I/O object is a duplicate only if check mode and argument match too, so one handle can have
// several objects; three are listed at the end.
TEST_F(EdmObjects, DuplicateIoObjectsAreRefused) {
    ASSERT_NE(Source(&fd_a, "a"), nullptr);
    EXPECT_EQ(Source(&fd_a, "a"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_NE(Source(&fd_a, "a", 1), nullptr) << "another check mode";
    EXPECT_NE(Source(&fd_a, "b"), nullptr) << "another argument";
    EXPECT_EQ(Stats().num_io_objects, 3u);
}

// fail_enable works for one call: the fake driver logs "enable a", sets the error, clears the
// field and returns FALSE. The error number must survive the undoing of the add, since the null
// result alone does not tell the caller the reason.
TEST_F(EdmObjects, AFailedEnableTakesTheAddBack) {
    FakeDriver::fail_enable = X_ERR_SOCKET;
    EXPECT_EQ(Source(&fd_a, "a"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    EXPECT_EQ(Stats().num_io_objects, 0u);
    EXPECT_EQ(XedmSourceLookup(edm, &fd_a, 0, 0), nullptr);
    // Nothing is left to disable: the refused object was never registered.
    EXPECT_EQ(FakeDriver::calls, std::vector<std::string>{"enable a"});
}

TEST_F(EdmObjects, LookupsFindListedObjectsOnly) {
    XedmObject a = Source(&fd_a, "a");
    XedmObject b = Source(&fd_b, "b", 1);
    XedmObject t = XedmTimeoutAdd(edm, 5.0, Record, const_cast<char *>("t"));
    XedmObject e = XedmEventAdd(edm, &fd_a, Record, const_cast<char *>("e"));
    ASSERT_TRUE(a && b && t && e);
    EXPECT_EQ(XedmSourceLookup(edm, &fd_a, 0, 0), a);
    EXPECT_EQ(XedmSourceLookup(edm, &fd_b, 0, 1), b);
    EXPECT_EQ(XedmSourceLookup(edm, &fd_b, 0, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // t->object holds the inner XedmTimeout, and the lookup leads from it back to the object
    // around it. Events work the same way.
    EXPECT_EQ(XedmTimeoutLookup(edm, static_cast<XedmTimeout>(t->object)), t);
    EXPECT_EQ(XedmEventLookup(edm, static_cast<XedmEvent>(e->object)), e);
    EXPECT_EQ(XedmObjectLookup(edm, 2, &fd_a, 0, 0, Record, const_cast<char *>("a")), a);
    // A null argument is compared like any other value and is no wildcard. Type 1, which
    // XedmObjectAdd refuses as invalid, is merely not found by a lookup.
    EXPECT_EQ(XedmObjectLookup(edm, 2, &fd_a, 0, 0, Record, nullptr), nullptr);
    EXPECT_EQ(XedmObjectLookup(edm, 1, &fd_a, -1, -1, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);

    X_PTR data = nullptr;
    ASSERT_TRUE(XedmEventGetData(static_cast<XedmEvent>(e->object), &data));
    EXPECT_EQ(data, &fd_a);
    X_REAL8 interval = 0;
    ASSERT_TRUE(XedmTimeoutGetInterval(static_cast<XedmTimeout>(t->object), &interval));
    EXPECT_EQ(interval, 5.0);

    ASSERT_TRUE(XedmObjectRemove(edm, a));
    EXPECT_EQ(XedmSourceLookup(edm, &fd_a, 0, 0), nullptr);
    EXPECT_EQ(Stats().num_io_objects, 1u);
    Xedm other = XedmCreate("other");
    EXPECT_FALSE(XedmObjectRemove(other, b));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XedmDestroy(other);
}

TEST_F(EdmObjects, AccessorsReadTheObject) {
    XedmObject t = XedmTimeoutAdd(edm, 0.0, Record, const_cast<char *>("t"));
    ASSERT_NE(t, nullptr) << "interval 0 is accepted";
    X_INT4 value = 0;
    ASSERT_TRUE(XedmObjectGetType(t, &value));
    EXPECT_EQ(value, X_EDM_TYPE_TIMEOUT);
    ASSERT_TRUE(XedmObjectGetMultiplexMode(t, &value));
    EXPECT_EQ(value, X_EDM_MODE_TIMEOUT);
    ASSERT_TRUE(XedmObjectGetCheckMode(t, &value));
    EXPECT_EQ(value, -1);
    ASSERT_TRUE(XedmObjectGetPriority(t, &value));
    EXPECT_EQ(value, 0);
    Xedm owner = nullptr;
    ASSERT_TRUE(XedmObjectGetEDM(t, &owner));
    EXPECT_EQ(owner, edm);
    X_PTR thing = nullptr;
    ASSERT_TRUE(XedmObjectGetObjectSource(t, &thing));
    // XedmObjectGetObject gives the address of the field, XedmObjectGetObjectSource its content;
    // for a timeout both lead to the XedmTimeout that XedmTimeoutLookup takes.
    X_PTR *field = nullptr;
    ASSERT_TRUE(XedmObjectGetObject(t, &field));
    EXPECT_EQ(*field, thing) << "the field holds the XedmTimeout";
    EXPECT_EQ(XedmTimeoutLookup(edm, static_cast<XedmTimeout>(thing)), t);
    ASSERT_TRUE(XedmObjectSetUserProp(t, &fd_b));
    ASSERT_TRUE(XedmObjectGetUserProp(t, &thing));
    EXPECT_EQ(thing, &fd_b);
    EXPECT_FALSE(XedmObjectGetType(t, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XedmObjectCallSetMultiplexFunc(t, 0, nullptr, TRUE, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_UNSUPPORTED);
    // A listed object is given up through XedmObjectRemove; freeing it directly would leave a
    // dangling entry in the manager's list.
    EXPECT_FALSE(XedmObjectDestroy(t)) << "a listed object is not freed";
    EXPECT_EQ(XutErrNumGet(), X_ERR_OBJECT_IN_USE);
}

// Logs each visited object and returns 7 at the visit that brings the count to 0, a value the
// traversal must pass back unchanged. A count above the number of objects lets the walk reach its
// end.
X_INT4 NthOf(Xedm, XedmObject object, X_PTR argument) {
    auto *left = static_cast<int *>(argument);
    Runs().push_back(FakeDriver::Name(object));
    return --*left == 0 ? 7 : 0;
}

// The kinds are added in reverse, so the order a, b, t, e cannot come from the order of the adds.
// An empty manager gives 0 with the end-of-traversal error. With left = 2 the count falls to 1 at
// a and 0 at b, which ends the walk before t.
TEST_F(EdmObjects, TraverseVisitsIoTimeoutsThenEvents) {
    int left = 10;
    EXPECT_EQ(XedmObjectTraverse(edm, NthOf, &left), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    XedmEventAdd(edm, nullptr, Record, const_cast<char *>("e"));
    XedmTimeoutAdd(edm, 1.0, Record, const_cast<char *>("t"));
    Source(&fd_a, "a");
    Source(&fd_b, "b");
    left = 10;
    EXPECT_EQ(XedmObjectTraverse(edm, NthOf, &left), 0);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"a", "b", "t", "e"}));
    Runs().clear();
    left = 2;
    EXPECT_EQ(XedmObjectTraverse(edm, NthOf, &left), 7) << "stops at the first non-zero";
    EXPECT_EQ(Runs(), (std::vector<std::string>{"a", "b"}));
}

// The priorities end as c 5, b 0 and a -1, covering both directions: c moves from the back to the
// front, and a drops behind b, which kept the default.
TEST_F(EdmObjects, PriorityKeepsEachListSorted) {
    XedmObject a = Source(&fd_a, "a");
    XedmObject b = Source(&fd_b, "b");
    int fd_c = 13;
    XedmObject c = Source(&fd_c, "c");
    ASSERT_TRUE(XedmObjectSetPriority(c, 5));
    ASSERT_TRUE(XedmObjectSetPriority(a, -1));
    int left = 10;
    XedmObjectTraverse(edm, NthOf, &left);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"c", "b", "a"}));
    // Re-entering stops and starts the notifications again.
    EXPECT_EQ(FakeDriver::calls.back(), "enable a");
    (void)b;
}

// The objects themselves move: a and t keep their addresses, while owner, lists, counts and heaps
// change. Both managers share the one fake driver, so its log shows the disable for the old
// manager before the enable for the new one.
TEST_F(EdmObjects, MigrationMovesObjectsBetweenManagers) {
    Xedm other = XedmCreate("other");
    XedmObject a = Source(&fd_a, "a");
    XedmObject t = XedmTimeoutAdd(edm, 1.0, Record, const_cast<char *>("t"));
    ASSERT_TRUE(XedmObjectMigrate(edm, a, other));
    ASSERT_TRUE(XedmObjectMigrate(edm, t, other));
    EXPECT_EQ(XedmSourceLookup(edm, &fd_a, 0, 0), nullptr);
    EXPECT_EQ(XedmSourceLookup(other, &fd_a, 0, 0), a);
    EXPECT_EQ(XedmTimeoutLookup(other, static_cast<XedmTimeout>(t->object)), t);
    EXPECT_EQ(a->edm, other);
    EXPECT_EQ(XutFHeapSize(other->heap), 1);
    EXPECT_EQ(XutFHeapSize(edm->heap), 0);
    EXPECT_EQ(FakeDriver::calls, (std::vector<std::string>{"enable a", "disable a", "enable a"}));
    EXPECT_FALSE(XedmObjectMigrate(edm, a, other)) << "no longer this manager's";
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XedmStats moved{};
    XedmGetStats(other, &moved);
    EXPECT_EQ(moved.num_io_objects, 1u);
    EXPECT_EQ(moved.num_timeout_objects, 1u);
    EXPECT_EQ(Stats().num_io_objects + Stats().num_timeout_objects, 0u);
    XedmDestroy(other);
}

TEST_F(EdmObjects, PrintShowsListsAndObjects) {
    XedmObject a = Source(&fd_a, "a");
    XedmTimeoutAdd(edm, 2.5, Record, const_cast<char *>("t"));
    XedmObjectSetPriority(a, 3);
    // The ready queue is changed with the manager locked. Being queued as well as listed, a is
    // printed twice, under the i/o objects and under the ready objects.
    XedmLock(edm);
    XedmQueueReadyObject(a);
    XedmUnlock(edm);
    ASSERT_TRUE(XedmPrint(edm, Collect));
    EXPECT_NE(printed.find("name: <objects>\n"), std::string::npos) << printed;
    // The source is printed as the int the handle points to, 11 from fd_a, and not as an address.
    EXPECT_NE(printed.find("num i/o objects = 1.\nobjects:\nobject[0]:\n  type = 2\n"
                           "  source 11\n  multiplex mode = 0\n  priority = 3\n"
                           "  multiplex resource = b\n  check mode = 0\n"),
              std::string::npos)
        << printed;
    // The match stops before the last dispatch value, which depends on the current time.
    EXPECT_NE(printed.find("num timeout objects = 1.\nobjects:\nobject[0]:\n  type = 3\n"
                           "  timeout interval 2.5, last dispatch "),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("num event objects = 0.\nobjects:\nnum ready objects = 1.\n"
                           "ready objects:\nobject[0]:\n  type = 2\n"),
              std::string::npos)
        << printed;
}

TEST_F(EdmObjects, ReadyQueueRefusesAnObjectTwice) {
    XedmObject a = Source(&fd_a, "a");
    XedmLock(edm);
    ASSERT_TRUE(XedmQueueReadyObject(a));
    EXPECT_FALSE(XedmQueueReadyObject(a));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // Dequeuing succeeds whether or not the object is there, so a caller need not check first. It
    // leaves queued set, so that flag does not tell whether the object is on the queue right now.
    ASSERT_TRUE(XedmDequeueReadyObject(a));
    ASSERT_TRUE(XedmDequeueReadyObject(a)) << "also when it is not there";
    EXPECT_TRUE(a->queued) << "the flag stays for a later re-entry";
    XedmUnlock(edm);
}

// Each refused allocation fails the call with error 30 and leaves nothing behind (the
// sanitizer's leak check sees the rest).
TEST(EdmAllocRefused, CreateAndAddsFailCleanly) {
    FakeDriver::Install();
    // Recording builds strings and grows a vector, and those allocations would mix with the
    // manager's own in the sweep.
    FakeDriver::record = false;
    XedmInit();
    Xedm made = nullptr;
    AllocSweep([&] { return (made = XedmCreate("refused")) != nullptr; },
               [&](bool) {
                   if (made != nullptr)
                       XedmDestroy(made);
                   made = nullptr;
               });
    Xedm edm = XedmCreate("adds");
    int fd = 4;
    XedmObject added = nullptr;
    // Shared by the three sweeps below. A refused add must leave the manager empty, and a
    // successful one leaves exactly one object, which is removed here so that the next count
    // starts from 0 again.
    auto check = [&](bool refused) {
        XedmStats stats{};
        XedmGetStats(edm, &stats);
        EXPECT_EQ(stats.num_io_objects + stats.num_timeout_objects + stats.num_event_objects,
                  refused ? 0u : 1u);
        if (added != nullptr)
            XedmObjectRemove(edm, added);
        added = nullptr;
    };
    AllocSweep([&] { return (added = XedmTimeoutAdd(edm, 1.0, Record, nullptr)) != nullptr; },
               check);
    AllocSweep([&] { return (added = XedmEventAdd(edm, &fd, Record, nullptr)) != nullptr; }, check);
    AllocSweep(
        [&] {
            return (added = XedmSourceAdd(edm, &fd, 0, NoMultiplex, 0, 0, Record, nullptr)) !=
                   nullptr;
        },
        check);
    XedmDestroy(edm);
}

TEST(EdmThreadMode, OwnerOnlyCallsAreRefusedElsewhere) {
    FakeDriver::Install();
    // Turned on before the managers are created; the thread that creates them is then their owner,
    // here the one running the test.
    ASSERT_TRUE(XedmInitThreads());
    Xedm edm = XedmCreate("owned");
    int fd = 5;
    XedmObject t = XedmTimeoutAdd(edm, 1.0, Record, const_cast<char *>("t"));
    XedmObject s = XedmSourceAdd(edm, &fd, 0, NoMultiplex, 0, 0, Record, nullptr);
    Xedm other = XedmCreate("other");
    std::vector<X_INT4> errors;
    std::thread([&] {
        X_INT4 v = 0;
        X_PTR p = nullptr;
        // The error number is read right after the failed call and on the same thread, before
        // another call can change it. A call that went through would add a 0 and break the
        // comparison below.
        auto refused = [&](X_BOOL ok) { errors.push_back(ok ? 0 : XutErrNumGet()); };
        refused(XedmDestroy(edm));
        refused(XedmDispatch(edm, 0.0));
        refused(XedmMainLoop(edm, 0.0));
        refused(XedmObjectNext(edm, 0.0) != nullptr);
        refused(XedmObjectMigrate(edm, t, other));
        refused(XedmObjectSetPriority(t, 3));
        refused(XedmObjectGetType(t, &v));
        refused(XedmObjectGetUserProp(t, &p));
        refused(XedmObjectSetUserProp(t, &v));
        refused(XedmObjectPrint(t, Collect));
        refused(XedmObjectCallSetMultiplexFunc(s, 0, nullptr, TRUE, 0));
        refused(XedmAsyncSelectEnable(edm, s, TRUE));
        // Any thread may read the manager itself.
        X_CONST_STR name = nullptr;
        EXPECT_TRUE(XedmGetName(edm, &name));
        EXPECT_TRUE(XedmPrint(edm, Collect));
    }).join();
    // One entry for each of the 12 calls made through refused, so a call added there changes this
    // number. The thread was joined before errors and printed are read, so they need no lock.
    EXPECT_EQ(errors, std::vector<X_INT4>(12, X_ERR_UNSUPPORTED));
    EXPECT_NE(printed.find("num timeout objects = 1."), std::string::npos);
    EXPECT_EQ(printed.find("  type = 3"), std::string::npos) << "details are the owner's";
    X_INT4 priority = 9;
    ASSERT_TRUE(XedmObjectGetPriority(t, &priority));
    EXPECT_EQ(priority, 0) << "nothing changed";
    EXPECT_EQ(XedmTimeoutLookup(edm, static_cast<XedmTimeout>(t->object)), t);
    EXPECT_TRUE(XedmDestroy(other));
    EXPECT_TRUE(XedmDestroy(edm));
}

} // namespace
