/*
 * Registers callbacks that log their names, calls them through lists, types or type numbers, and
 * compares the log with the expected order. A type has a global list and one list per object, and
 * a call merges them according to the type's flags. Much of the code lets a callback change or
 * destroy the list being called, which the library must survive without losing its place. The
 * thread tests do the same across threads, using atomics and barriers to bring about the overlap.
 * Types are numbered from a shared counter so that tests do not collide on a number.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Call data of the tests' types: the library fills the first word.
struct CallData {
    // Must stay the first member, because the library writes the callback being called into the
    // first word of the call data.
    XutCb cb;
};

// One registered callback: it logs its name, checks that the call data names it, and may
// run an action.
struct Probe {
    std::string name;
    std::vector<std::string> *log;
    XutCb cb = nullptr;
    std::function<void(Probe &, X_PTR object)> action;
    std::vector<int> changes;

    // Registered as the callback with the probe as its argument. The name is logged before the
    // action runs, so an action that makes a nested call adds its entries after this one.
    static void Call(X_PTR object, X_PTR call_data, X_PTR argument) {
        auto *p = static_cast<Probe *>(argument);
        EXPECT_EQ(static_cast<CallData *>(call_data)->cb, p->cb) << p->name;
        p->log->push_back(p->name);
        if (p->action)
            p->action(*p, object);
    }
    // Receives notifications through an argument of its own, so they still reach the probe after a
    // test has changed the callback's function or argument. The kinds, as the tests use them, are
    // 1 for a new function, 2 for a new argument, 3 for destruction and 4 for a new priority.
    static void Changed(XutCb cb, XutCbChangeData *change, X_PTR argument) {
        auto *p = static_cast<Probe *>(argument);
        EXPECT_EQ(change->cb, cb);
        p->changes.push_back(change->kind);
    }
};

// Probes live here for the whole test: callbacks may outlive their lists.
struct Probes {
    std::vector<std::string> log;
    // Held by pointer because the callbacks store the address of their probe, which must not move
    // when the vector grows.
    std::vector<std::unique_ptr<Probe>> all;

    Probe &Make(const std::string &name) {
        all.push_back(std::make_unique<Probe>());
        Probe &p = *all.back();
        p.name = name;
        p.log = &log;
        return p;
    }
    Probe &Add(XutCbList list, const std::string &name, X_INT2 priority = 0) {
        Probe &p = Make(name);
        p.cb = XutCbListCbCreate(list, Probe::Call, &p);
        EXPECT_NE(p.cb, nullptr);
        // The priority is set before the change function is installed, so this first change does
        // not appear in the probe's changes.
        EXPECT_TRUE(XutCbSetPriority(p.cb, priority));
        XutCbSetChangeFunction(p.cb, Probe::Changed, &p);
        return p;
    }
    // Registers through the type, which finds or creates the list: a null object means the global
    // list, any other the object's own. No change function is set here, so a test that wants
    // notifications installs it itself.
    Probe &AddTo(XutCbType type, X_PTR object, const std::string &name, X_INT2 priority = 0) {
        Probe &p = Make(name);
        p.cb = XutCbTypeCbCreate(type, object, Probe::Call, &p);
        EXPECT_NE(p.cb, nullptr);
        XutCbSetPriority(p.cb, priority);
        return p;
    }
    // Hands over the log and leaves it empty, so that each check sees only the calls made since
    // the previous one.
    std::vector<std::string> Take() { return std::exchange(log, {}); }
};

using Names = std::vector<std::string>;

// Counts up with each new type, since a number can be used once. A test that needs the number of
// the type it has just made reads next_type - 1.
X_INT4 next_type = 1000;
XutCbType NewType(const char *name = nullptr) { return XutCbTypeCreate(next_type++, name); }

// Uses fresh call data for each call, so nested calls and calls from several threads do not write
// to the same first word.
void Call(XutCbList list, X_PTR object = nullptr) {
    CallData data{};
    EXPECT_TRUE(XutCbListCall(list, object, &data));
}

TEST(Cb, ListKeepsDescendingPriorityWithEqualsInInsertionOrder) {
    struct Case {
        const char *name;
        std::vector<X_INT2> priorities;
        std::vector<std::pair<int, X_INT2>> changes; // (callback, new priority) in order
        Names order;
    };
    // A callback goes behind those of equal priority, so 5, 5, 10 runs as 2, 0, 1. Setting the
    // priority it already has must not move it. Raising callback 0 to 6 and lowering it to 5 again
    // does move it: it is inserted anew, behind callback 1.
    const std::vector<Case> cases = {
        {"equals keep insertion order", {5, 5, 10}, {}, {"2", "0", "1"}},
        {"an equal priority set changes nothing", {5, 5, 10}, {{0, 5}}, {"2", "0", "1"}},
        {"a priority change goes behind its equals", {5, 5, 10}, {{0, 6}, {0, 5}}, {"2", "1", "0"}},
        {"all zero", {0, 0, 0}, {}, {"0", "1", "2"}},
        {"negative and extreme", {-32768, 32767, -1, 0}, {}, {"1", "3", "2", "0"}},
        {"raised to the front", {3, 2, 1}, {{2, 4}}, {"2", "0", "1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Probes probes;
        XutCbList list = XutCbListCreate(NewType(), nullptr);
        std::vector<Probe *> made;
        for (size_t i = 0; i < c.priorities.size(); i++)
            made.push_back(&probes.Add(list, std::to_string(i), c.priorities[i]));
        for (auto [index, priority] : c.changes)
            XutCbSetPriority(made[static_cast<size_t>(index)]->cb, priority);
        Call(list);
        EXPECT_EQ(probes.Take(), c.order);
        EXPECT_TRUE(XutCbListDestroy(list));
    }
}

TEST(Cb, MergedCallInterleavesByPriorityObjectFirst) {
    struct Case {
        std::vector<X_INT2> own, global;
        Names order;
    };
    // At equal priority the object's callbacks run before the global ones: 3, 1 merged with 3, 2
    // gives o3, g3, g2, o1. All equals of the object's list go first, which is why both o1 entries
    // precede g1. Either list may be empty.
    const std::vector<Case> cases = {
        {{3, 1}, {3, 2}, {"o3", "g3", "g2", "o1"}},
        {{1, 1}, {1}, {"o1", "o1", "g1"}},
        {{0}, {5, -5}, {"g5", "o0", "g-5"}},
        {{}, {2, 1}, {"g2", "g1"}},
        {{2, 1}, {}, {"o2", "o1"}},
        {{-1}, {-2}, {"o-1", "g-2"}},
    };
    for (const Case &c : cases) {
        Probes probes;
        XutCbType type = NewType();
        int object = 0;
        XutCbList own = XutCbListCreate(type, &object);
        XutCbList global = XutCbListCreate(type, nullptr);
        for (X_INT2 p : c.own)
            probes.Add(own, "o" + std::to_string(p), p);
        for (X_INT2 p : c.global)
            probes.Add(global, "g" + std::to_string(p), p);
        CallData data{};
        EXPECT_TRUE(XutCbMergeCall(own, global, &object, &data));
        EXPECT_EQ(probes.Take(), c.order);
        XutCbListDestroy(own);
        XutCbListDestroy(global);
    }
}

TEST(Cb, TypeCallFollowsTheGlobalFlag) {
    enum State { kAbsent, kEmpty, kPresent };
    const char *state_names[] = {"absent", "empty", "present"};
    // Flag 0 calls the global list alone, 1 the object's list alone, 2 both; 7 matches none of
    // these and runs nothing. The call returns TRUE in each combination, because having nothing to
    // run is no failure.
    for (X_INT4 flag : {0, 1, 2, 7}) {
        for (State own : {kAbsent, kEmpty, kPresent}) {
            for (State global : {kAbsent, kEmpty, kPresent}) {
                SCOPED_TRACE(testing::Message() << "flag " << flag << ", own "
                                                << state_names[own] << ", global "
                                                << state_names[global]);
                Probes probes;
                XutCbType type = NewType();
                int object = 0;
                if (own == kEmpty) {
                    ASSERT_NE(XutCbTypeCbListCreate(type, &object), nullptr);
                }
                if (own == kPresent)
                    probes.AddTo(type, &object, "own");
                // The empty global list is made by registering a callback and destroying it again,
                // which tests a list that has been used, as opposed to one that never existed.
                if (global != kAbsent) {
                    Probe &g = probes.AddTo(type, nullptr, "global");
                    if (global == kEmpty)
                        XutCbDestroy(g.cb);
                }
                XutCbTypeSetGlobFlag(type, flag);
                CallData data{};
                EXPECT_TRUE(XutCbTypeCall(type, &object, &data));
                Names expected;
                if ((flag == 1 || flag == 2) && own == kPresent)
                    expected.push_back("own");
                if ((flag == 0 || flag == 2) && global == kPresent)
                    expected.push_back("global");
                // Both callbacks have priority 0, so when both run the object's comes first.
                EXPECT_EQ(probes.Take(), expected);
            }
        }
    }
}

// A callback that destroys its own list: the destroy fails with 32, the call stops after
// it, and the list is gone afterwards.
TEST(Cb, ObjectListDestroyedByItsOwnCallback) {
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged call" : "list call");
        Probes probes;
        XutCbType type = NewType();
        int object = 0;
        // The priorities interleave the two lists as g, a, b, g2. The merged call has to stop
        // after "a" in both lists: neither b from the dying list nor g2 from the untouched global
        // list may follow.
        probes.AddTo(type, nullptr, "g", 5);
        Probe &a = probes.AddTo(type, &object, "a", 4);
        Probe &b = probes.AddTo(type, &object, "b", 3);
        probes.AddTo(type, nullptr, "g2", 1);
        XutCbSetChangeFunction(b.cb, Probe::Changed, &b);
        XutCbList own = nullptr;
        ASSERT_TRUE(XutCbTypeGetCbList(type, &object, &own));
        // Starts as TRUE so that the check for FALSE below also fails if the action never ran.
        X_BOOL result = TRUE;
        int err = 0;
        // The error number is read right after the destroy, before another call can change it. The
        // list still counts as active inside the callback, since its end is put off until the call
        // returns.
        a.action = [&](Probe &, X_PTR) {
            result = XutCbListDestroy(own);
            err = XutErrNumGet();
            EXPECT_TRUE(XutCbListIsActive(own));
        };
        CallData data{};
        if (merged)
            XutCbTypeCall(type, &object, &data);
        else
            XutCbListCall(own, &object, &data);
        EXPECT_FALSE(result);
        EXPECT_EQ(err, 32);
        EXPECT_EQ(probes.Take(), merged ? Names({"g", "a"}) : Names({"a"}));
        EXPECT_EQ(b.changes, std::vector<int>{3}) << "destroyed with the list";
        // The type must have dropped the list as well, so a later call finds only the global
        // callbacks. Both run this time, which shows that the early stop applied to that one call
        // and not to the global list.
        XutCbList after = nullptr;
        EXPECT_FALSE(XutCbTypeGetCbList(type, &object, &after));
        XutCbTypeCall(type, &object, &data);
        EXPECT_EQ(probes.Take(), Names({"g", "g2"}));
    }
}

TEST(Cb, NestedCallsOfOneListDestroyItOnceAtTheOutermostEnd) {
    Probes probes;
    int object = 0;
    XutCbList list = XutCbListCreate(NewType(), &object);
    Probe &outer = probes.Add(list, "outer", 2);
    Probe &inner = probes.Add(list, "inner", 1);
    probes.Add(list, "last", 0);
    int depth = 0;
    // Only the first run starts a nested call; the second run, inside it, raises depth to 2 and
    // returns. The destroy in "inner" therefore happens with two calls of the list under way.
    outer.action = [&](Probe &, X_PTR) {
        if (depth++ == 0)
            Call(list, &object);
    };
    inner.action = [&](Probe &, X_PTR) {
        if (depth == 2) {
            EXPECT_FALSE(XutCbListDestroy(list));
            EXPECT_EQ(XutErrNumGet(), X_ERR_OBJECT_IN_USE);
        }
    };
    Call(list, &object);
    // The inner call stops after "inner"; so does the outer one once it resumes.
    EXPECT_EQ(probes.Take(), Names({"outer", "outer", "inner"}));
    // One entry of kind 3 means the destruction was carried out once, although two calls ended on
    // the list.
    EXPECT_EQ(inner.changes, std::vector<int>{3});
}

TEST(Cb, GlobalListDestroyedIsForgottenByItsType) {
    for (bool from_callback : {true, false}) {
        SCOPED_TRACE(from_callback ? "from its own callback" : "from outside");
        Probes probes;
        XutCbType type = NewType();
        // Flag 0 limits the calls to the global list, so the log shows that list alone.
        XutCbTypeSetGlobFlag(type, 0);
        Probe &a = probes.AddTo(type, nullptr, "a", 1);
        probes.AddTo(type, nullptr, "b", 0);
        XutCbList global = nullptr;
        ASSERT_TRUE(XutCbTypeGetCbList(type, nullptr, &global));
        CallData data{};
        if (from_callback) {
            // Destroying from inside the call is refused with an error and put off, and "b" is not
            // run any more. From outside, in the other branch, no call is using the list and the
            // destroy succeeds at once.
            a.action = [&](Probe &, X_PTR) {
                EXPECT_FALSE(XutCbListDestroy(global));
                EXPECT_EQ(XutErrNumGet(), X_ERR_OBJECT_IN_USE);
            };
            XutCbTypeCall(type, nullptr, &data);
            EXPECT_EQ(probes.Take(), Names({"a"}));
        } else {
            EXPECT_TRUE(XutCbListDestroy(global));
        }
        // Both ways must end alike: the type no longer finds a global list, and a call through it
        // runs nothing and must not reach the old one.
        XutCbList now = nullptr;
        EXPECT_FALSE(XutCbTypeGetCbList(type, nullptr, &now));
        XutCbTypeCall(type, nullptr, &data);
        EXPECT_TRUE(probes.Take().empty());
        // Later global callbacks go to a new list, and later calls keep going.
        probes.AddTo(type, nullptr, "c", 1);
        probes.AddTo(type, nullptr, "d", 0);
        XutCbTypeCall(type, nullptr, &data);
        XutCbTypeCall(type, nullptr, &data);
        EXPECT_EQ(probes.Take(), Names({"c", "d", "c", "d"}));
    }
}

// Keeps the test readable: the list a callback is in.
XutCbList ListOf(XutCb cb) {
    XutCbList list = nullptr;
    XutCbGetList(cb, &list);
    return list;
}

// A callback changes the list under the call, which has already read its successor.
TEST(Cb, CallsSurviveChangesToTheCallbackRead) {
    struct Case {
        const char *name;
        std::function<void(Probe &b, Probe &c)> act; // run by "a"; b is a's successor
        Names calls;
    };
    // The order before the change is a, b, c, d with priorities 20, 10, 10, 0. While "a" runs, b
    // is already noted as next, so any change to b has to move that note on to c. If the call
    // followed b to its new priority of 5 instead, c would be skipped; if it followed b to 50, it
    // would come to "a" a second time.
    const std::vector<Case> cases = {
        {"successor destroyed", [](Probe &b, Probe &) { XutCbDestroy(b.cb); }, {"a", "c", "d"}},
        {"successor and the one after destroyed",
         [](Probe &b, Probe &c) {
             XutCbDestroy(b.cb);
             XutCbDestroy(c.cb);
         },
         {"a", "d"}},
        {"successor removed",
         [](Probe &b, Probe &) {
             XutCbListRemoveCb(ListOf(b.cb), b.cb);
             XutCbDestroy(b.cb); // out of every list now: destroyed alone
         },
         {"a", "c", "d"}},
        {"successor moved behind the next", [](Probe &b, Probe &) { XutCbSetPriority(b.cb, 5); },
         {"a", "c", "b", "d"}},
        {"successor moved ahead of the caller", [](Probe &b, Probe &) { XutCbSetPriority(b.cb, 50); },
         {"a", "c", "d"}},
        {"next-but-one moved in front", [](Probe &, Probe &c) { XutCbSetPriority(c.cb, 50); },
         {"a", "b", "d"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Probes probes;
        XutCbList list = XutCbListCreate(NewType(), nullptr);
        Probe &a = probes.Add(list, "a", 20);
        Probe &b = probes.Add(list, "b", 10);
        Probe &cc = probes.Add(list, "c", 10);
        probes.Add(list, "d", 0);
        // The action belongs to "a", so the change happens after its successor has been read and
        // before the call goes on.
        a.action = [&](Probe &, X_PTR) { c.act(b, cc); };
        Call(list);
        EXPECT_EQ(probes.Take(), c.calls);
        XutCbListDestroy(list);
    }
}

TEST(Cb, SelfDestroyAndTraversalAcrossChanges) {
    Probes probes;
    XutCbList list = XutCbListCreate(NewType(), nullptr);
    Probe &a = probes.Add(list, "a", 2);
    Probe &b = probes.Add(list, "b", 1);
    probes.Add(list, "c", 0);
    // The callback destroys itself while its own function is still running. The call must still
    // reach b and c, and the second call shows that "a" is gone from the list.
    a.action = [](Probe &self, X_PTR) { XutCbDestroy(self.cb); };
    Call(list);
    EXPECT_EQ(probes.Take(), Names({"a", "b", "c"}));
    EXPECT_EQ(a.changes, std::vector<int>{3});
    Call(list);
    EXPECT_EQ(probes.Take(), Names({"b", "c"}));

    // A traversal whose function destroys the successor of the callback it is given.
    struct Walk {
        XutCb at, successor;
        Names seen;
    } walk{b.cb, nullptr, {}};
    // Finds "c" by its function and argument; it is the third probe made, so it has index 2. It is
    // looked up before the walk because the traversal function destroys it while standing on b.
    walk.successor = XutCbListCbLookup(list, Probe::Call, probes.all[2].get());
    ASSERT_NE(walk.successor, nullptr);
    // Returning 0 lets the traversal go on. When b is visited, its successor is destroyed, so the
    // walk has to end there: visiting "c" would use a destroyed callback.
    X_INT4 rc = XutCbListTraverse(
        list,
        [](XutCbList, XutCb cb, X_PTR arg) -> X_INT4 {
            auto *w = static_cast<Walk *>(arg);
            X_PTR probe = nullptr;
            XutCbGetArgument(cb, &probe);
            w->seen.push_back(static_cast<Probe *>(probe)->name);
            if (cb == w->at)
                XutCbDestroy(w->successor);
            return 0;
        },
        &walk);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(walk.seen, Names({"b"}));
    EXPECT_TRUE(XutCbListDestroy(list));
}

TEST(Cb, ChangeNotifications) {
    Probes probes;
    XutCbList list = XutCbListCreate(NewType(), nullptr);
    Probe &a = probes.Add(list, "a");
    Probe &other = probes.Add(list, "other");
    int arg2 = 0;

    XutErrNumSet(X_ERR_NONE);
    // A list holds each pair of function and argument once. Both probes share the function
    // Probe::Call, so giving "a" the argument of "other" would make a duplicate. Such a refusal
    // returns FALSE but sets no error and sends no notification, and the same goes for setting the
    // pair the callback already has.
    EXPECT_FALSE(XutCbSetArgument(a.cb, &other)) << "pair already in the list";
    EXPECT_FALSE(XutCbSetArgument(a.cb, &a)) << "its own pair";
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    EXPECT_TRUE(a.changes.empty());

    EXPECT_TRUE(XutCbSetArgument(a.cb, &arg2));
    X_PTR got = nullptr;
    XutCbGetArgument(a.cb, &got);
    EXPECT_EQ(got, &arg2);
    XutCbSetArgument(a.cb, &a);

    auto other_fn = [](X_PTR, X_PTR, X_PTR) {};
    // Both may take the same function because their arguments still differ. Once "other" has moved
    // to arg2, that pair is taken, and "a" can no longer switch to it.
    EXPECT_TRUE(XutCbSetFunction(a.cb, other_fn));
    EXPECT_TRUE(XutCbSetFunction(other.cb, other_fn));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutCbSetFunction(a.cb, other_fn)) << "its own pair";
    EXPECT_TRUE(XutCbSetArgument(other.cb, &arg2));
    EXPECT_FALSE(XutCbSetArgument(a.cb, &arg2)) << "(function, argument) of the other";
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    XutCbFunc fn = nullptr;
    XutCbGetFunction(a.cb, &fn);
    EXPECT_EQ(fn, other_fn);

    // Setting the same priority again also returns TRUE but sends nothing, so the list of changes
    // below holds a single 4.
    EXPECT_TRUE(XutCbSetPriority(a.cb, 3));
    EXPECT_TRUE(XutCbSetPriority(a.cb, 3));
    X_INT2 priority = 0;
    XutCbGetPriority(a.cb, &priority);
    EXPECT_EQ(priority, 3);
    EXPECT_TRUE(XutCbDestroy(a.cb));
    // In order: the argument changed to arg2 and back, the function, the priority, and the
    // destruction. The refused calls left no trace.
    EXPECT_EQ(a.changes, (std::vector<int>{2, 2, 1, 4, 3}));

    // The rest are told when their list goes.
    EXPECT_TRUE(XutCbListDestroy(list));
    EXPECT_EQ(other.changes, (std::vector<int>{1, 2, 3}));
}

TEST(Cb, TypeTableLookups) {
    XutCbType unnamed = XutCbTypeCreate(-300, nullptr);
    ASSERT_NE(unnamed, nullptr);
    XutCbType named = XutCbTypeCreate(-301, "Srv_Change");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(XutCbTypeCreate(-301, "other"), nullptr) << "numbers are unique";
    X_CONST_STR name = nullptr;
    XutCbTypeGetName(named, &name);
    EXPECT_STREQ(name, "Srv_Change");

    // Names are compared without regard to case. The table also holds a type without a name, which
    // the search has to get past.
    EXPECT_EQ(XutCbTypeLookup("srv_CHANGE"), named);
    XutErrNumSet(X_ERR_NONE);
    // The two kinds of lookup report a miss differently: by name the error is the end of a
    // traversal, by number it is not found.
    EXPECT_EQ(XutCbTypeLookup("missing"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_EQ(XutCbTypeLookup(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutCbTypeNumLookup(-300), unnamed);
    EXPECT_EQ(XutCbTypeNumLookup(-999), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);

    X_INT4 seen = 0;
    // The count of 2 holds only if the two types made above are the only ones in the table when
    // this runs.
    EXPECT_EQ(XutCbTypeTraverse(
                  [](X_INT4 number, XutCbType type, X_PTR arg) -> X_INT4 {
                      X_INT4 n = 0;
                      XutCbTypeGetNum(type, &n);
                      EXPECT_EQ(n, number);
                      ++*static_cast<X_INT4 *>(arg);
                      return 0;
                  },
                  &seen),
              0);
    EXPECT_EQ(seen, 2);
}

TEST(Cb, NumberFormsWithUnknownNumbers) {
    int object = 0;
    CallData data{};
    auto fn = [](X_PTR, X_PTR, X_PTR) {};
    struct Case {
        const char *name;
        std::function<X_BOOL()> call;
        X_BOOL result;
        int err; // -1: left as it was
    };
    // Calling a number without a type succeeds quietly, as nobody has registered for it, while
    // lookup, destroy and clear report an error. Missing call data, function or object is reported
    // with 3 ahead of the unknown number.
    const std::vector<Case> cases = {
        {"call of an unknown type", [&] { return XutCbTypeNumCbCall(-555, &object, &data); }, TRUE, -1},
        {"call without call data", [&] { return XutCbTypeNumCbCall(-555, &object, nullptr); }, FALSE, 3},
        {"lookup", [&] { return static_cast<X_BOOL>(XutCbTypeNumCbLookup(-555, &object, fn, nullptr) != nullptr); }, FALSE, 8},
        {"lookup without a function", [&] { return static_cast<X_BOOL>(XutCbTypeNumCbLookup(-555, &object, nullptr, nullptr) != nullptr); }, FALSE, 3},
        {"destroy", [&] { return XutCbTypeNumCbDestroy(-555, &object, fn, nullptr); }, FALSE, 8},
        {"clear", [&] { return XutCbTypeNumObjClear(-555, &object); }, FALSE, 8},
        {"clear of no object", [&] { return XutCbTypeNumObjClear(-555, nullptr); }, FALSE, 3},
    };
    for (const Case &c : cases) {
        // The preset 77 shows whether a call touched the error number at all; -1 in the table
        // stands for that value being kept.
        XutErrNumSet(77);
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(XutErrNumGet(), c.err == -1 ? 77 : c.err) << c.name;
    }

    // The same forms on a known type reach its lists.
    Probes probes;
    XutCbType type = XutCbTypeCreate(-556, "known");
    Probe &p = probes.AddTo(type, &object, "p");
    EXPECT_EQ(XutCbTypeNumCbLookup(-556, &object, Probe::Call, &p), p.cb);
    EXPECT_TRUE(XutCbTypeNumCbCall(-556, &object, &data));
    EXPECT_EQ(probes.Take(), Names({"p"}));
    // Destroying the only callback leaves an empty list behind. The first clear therefore still
    // finds a list to remove, and the second one fails.
    EXPECT_TRUE(XutCbTypeNumCbDestroy(-556, &object, Probe::Call, &p));
    EXPECT_TRUE(XutCbTypeNumObjClear(-556, &object));
    EXPECT_FALSE(XutCbTypeNumObjClear(-556, &object)) << "no list left";
}

TEST(Cb, ArgumentAndFlagErrors) {
    XutCbType type = NewType();
    int object = 0;
    auto fn = [](X_PTR, X_PTR, X_PTR) {};
    XutCbList list = XutCbListCreate(type, nullptr);
    ASSERT_NE(XutCbListCbCreate(list, fn, nullptr), nullptr);
    XutErrNumSet(X_ERR_NONE);
    // The same pair of function and argument in one list is refused, here with an error, unlike
    // the silent refusal when an existing callback is changed.
    EXPECT_EQ(XutCbListCbCreate(list, fn, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);

    // With flag 1 the type has no use for global callbacks, so creating one is refused as a type
    // mismatch.
    XutCbTypeSetGlobFlag(type, 1);
    EXPECT_EQ(XutCbCreateGlobal(type, fn, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    EXPECT_FALSE(XutCbTypeSetLocalFlag(type, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);

    // From here on the type is direct and lookups of object lists through it are refused. The list
    // made before the switch goes on working and is used and destroyed below.
    EXPECT_TRUE(XutCbTypeSetLocalFlag(type, 1));
    XutCbList got = nullptr;
    EXPECT_FALSE(XutCbTypeGetCbList(type, &object, &got)) << "direct types keep no lists";
    EXPECT_EQ(XutCbTypeCbLookup(type, &object, fn, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    EXPECT_EQ(XutCbTypeCbListCreate(type, &object), nullptr);

    X_INT2 value = 0;
    // The threshold calls return FALSE here even though the value is stored and read back, so the
    // test has to look at the value and not at the return.
    EXPECT_FALSE(XutCbListSetStartThresh(list, 12));
    EXPECT_FALSE(XutCbListGetStartThresh(list, &value));
    EXPECT_EQ(value, 12);
    EXPECT_FALSE(XutCbListSetCurrentThresh(list, -4));
    EXPECT_FALSE(XutCbListGetCurrentThresh(list, &value));
    EXPECT_EQ(value, -4);

    CallData data{};
    EXPECT_FALSE(XutCbTypeCall(type, &object, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutCbListCall(nullptr, nullptr, &data));
    EXPECT_FALSE(XutCbGetPriority(nullptr, &value));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // Starts as a non-null pointer so that the null owner of this list must come from the call.
    X_PTR owner = &object;
    EXPECT_TRUE(XutCbListGetOwner(list, &owner));
    EXPECT_EQ(owner, nullptr);
    EXPECT_TRUE(XutCbListDestroy(list));
}

int Capture(const char *format, ...);
std::string captured;
// Passed to the dump functions in place of printf. It appends, so a dump printed in several pieces
// ends up in one string; each test step clears the string first. A piece longer than 511
// characters would be cut.
int Capture(const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    captured += buf;
    return n;
}

// Matches the way the dumps print addresses: lower-case hexadecimal without a 0x prefix.
std::string Hex(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

TEST(Cb, Dumps) {
    XutCbType type = XutCbTypeCreate(-42, "dumped");
    XutCbTypeSetGlobFlag(type, 1);
    int object = 0, arg = 0;
    XutCbFunc fn = [](X_PTR, X_PTR, X_PTR) {};
    XutCbList list = XutCbTypeCbListCreate(type, &object);
    XutCb cb = XutCbListCbCreate(list, fn, &arg);
    XutCbSetPriority(cb, 7);
    XutCbListSetStartThresh(list, 2);
    XutCbListSetCurrentThresh(list, 3);

    // Built once and used twice, because the list dump contains the same text for each of its
    // callbacks as the dump of a single one. The owner and the type number in it come from the
    // list and its type.
    std::string cb_text = "Cb dump of " + Hex(cb) + " Func: " +
                          Hex(reinterpret_cast<const void *>(fn)) + ", arg: " + Hex(&arg) +
                          "\n\tList: " + Hex(list) + ", pri: 7 Owner: " + Hex(&object) +
                          ", Type Num: -42\n";
    captured.clear();
    EXPECT_TRUE(XutCbPrint(cb, Capture));
    EXPECT_EQ(captured, cb_text);

    captured.clear();
    EXPECT_TRUE(XutCbPrintList(list, Capture));
    EXPECT_EQ(captured, "Cb List Dump of " + Hex(list) + " Owner: " + Hex(&object) +
                            ", Type: -42\nCurrent List has 1 entries:\n" + cb_text +
                            "\nStart thresh 2, current thresh: 3 ");

    captured.clear();
    EXPECT_TRUE(XutCbPrintType(type, Capture));
    EXPECT_EQ(captured, "Callback Type Dump at " + Hex(type) +
                            ", Type Number: -42\nCallback type name: dumped\n"
                            "Global flag: no_globals indirect\n");

    // Covers the other outputs of the type dump: a placeholder for the missing name, no word at
    // all for the global flag 9, and "direct" for a local flag of 1.
    XutCbType bare = XutCbTypeCreate(-43, nullptr);
    XutCbTypeSetGlobFlag(bare, 9);
    XutCbTypeSetLocalFlag(bare, 1);
    captured.clear();
    XutCbPrintType(bare, Capture);
    EXPECT_EQ(captured, "Callback Type Dump at " + Hex(bare) +
                            ", Type Number: -43\nCallback type name: Unnamed\n"
                            "Global flag: direct\n");
    XutCbListDestroy(list);
}

// Thread mode

TEST(CbThreads, CallsRunWhileAnotherThreadChangesAndDestroys) {
    // Called before the first extra thread starts, as the tests below do too, so that the library
    // is already in thread mode when the list is shared.
    XutInitThreads();
    int object = 0;
    XutCbList list = XutCbListCreate(NewType(), &object);
    std::atomic<long> calls{0};
    auto count = [](X_PTR, X_PTR, X_PTR arg) { static_cast<std::atomic<long> *>(arg)->fetch_add(1); };
    ASSERT_NE(XutCbListCbCreate(list, count, &calls), nullptr);
    constexpr int kCallers = 4, kRounds = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; t++)
        callers.emplace_back([&] {
            for (int i = 0; i < kRounds; i++)
                Call(list, &object);
            done.fetch_add(1);
        });
    std::thread changer([&] {
        std::vector<long> args(64);
        int round = 0;
        // Runs until all callers are finished, so that creating, reordering and destroying overlap
        // with calls the whole time. Each round destroys what it created, which lets the 64
        // arguments be reused without ever making a duplicate pair.
        while (done.load() < kCallers) {
            long *arg = &args[static_cast<size_t>(round++ % 64)];
            XutCb cb = XutCbListCbCreate(list, count, arg);
            ASSERT_NE(cb, nullptr);
            EXPECT_TRUE(XutCbSetPriority(cb, static_cast<X_INT2>(round % 7)));
            EXPECT_TRUE(XutCbDestroy(cb));
        }
    });
    for (auto &t : callers)
        t.join();
    changer.join();
    // One callback counts into calls and it stays in the list throughout, so each call must run it
    // exactly once: 4 callers with 2000 rounds make 8000. A lost place in the list would show up
    // as a different count.
    EXPECT_EQ(calls.load(), long{kCallers} * kRounds);

    // A destroy from another thread waits for the call under way and then succeeds.
    std::atomic<bool> in_call{false}, release{false};
    struct Gate {
        std::atomic<bool> *in_call, *release;
    } gate{&in_call, &release};
    // The callback reports that it has been entered and then blocks, which keeps the call open
    // until the test lets it go.
    ASSERT_NE(XutCbListCbCreate(
                  list,
                  [](X_PTR, X_PTR, X_PTR arg) {
                      auto *g = static_cast<Gate *>(arg);
                      g->in_call->store(true);
                      g->in_call->notify_all();
                      g->release->wait(false);
                  },
                  &gate),
              nullptr);
    std::thread caller([&] { Call(list, &object); });
    in_call.wait(false);
    // The value -1 is neither TRUE nor FALSE, so a destroy that never stored its result would be
    // noticed.
    std::atomic<X_BOOL> destroyed{-1};
    // The release follows at once, so the destroy may start during the call or just after it, and
    // it must succeed either way. This differs from a destroy made by the list's own callback,
    // which cannot wait for itself and is refused.
    std::thread destroyer([&] { destroyed = XutCbListDestroy(list); });
    release.store(true);
    release.notify_all();
    caller.join();
    destroyer.join();
    EXPECT_EQ(destroyed.load(), TRUE);
}

// Both threads are inside calls of one list when each adds to it: each write waits for the
// other's read hold, and the upgrade rule lets them through one after the other.
TEST(CbThreads, TwoCallsChangingTheirListFromCallbacksEnd) {
    XutInitThreads();
    XutCbList list = XutCbListCreate(NewType(), nullptr);
    std::barrier both(2);
    struct Shared {
        XutCbList list;
        std::barrier<> *both;
    } shared{list, &both};
    ASSERT_NE(XutCbListCbCreate(
                  list,
                  [](X_PTR object, X_PTR, X_PTR arg) {
                      auto *s = static_cast<Shared *>(arg);
                      if (object == nullptr)
                          return; // a callback added below
                      // Neither thread goes on until both are inside the callback, which
                      // guarantees that two calls hold the list when the additions start. If each
                      // simply waited for the other's hold to end, the test would hang here.
                      s->both->arrive_and_wait();
                      // The object of the call becomes the new callback's argument. The two calls
                      // pass different objects, so the two additions form different pairs and
                      // neither is refused as a duplicate.
                      EXPECT_NE(XutCbListCbCreate(s->list, [](X_PTR, X_PTR, X_PTR) {}, object),
                                nullptr);
                  },
                  &shared),
              nullptr);
    int one = 1, two = 2;
    std::thread a([&] { Call(list, &one); });
    std::thread b([&] { Call(list, &two); });
    a.join();
    b.join();
    int count = 0;
    XutCbListTraverse(
        list,
        [](XutCbList, XutCb, X_PTR arg) -> X_INT4 {
            ++*static_cast<int *>(arg);
            return 0;
        },
        &count);
    // The callback that was there first plus one from each thread.
    EXPECT_EQ(count, 3) << "both additions made it";
    EXPECT_TRUE(XutCbListDestroy(list));
}

// One thread registers through the type while another thread's callback takes the process
// mutex: registering must not wait for the list while holding that mutex.
TEST(CbThreads, RegisteringWhileACallbackTakesTheProcessMutex) {
    XutInitThreads();
    XutCbType type = NewType();
    // The type was just created, so its number is the counter's last value; the clear at the end
    // needs it.
    X_INT4 number = next_type - 1;
    int object = 0;
    // The first flag tells that the callback has been entered, the second lets it go on. It then
    // takes and drops the process mutex 2000 times while its call keeps the list in use, yielding
    // so that the registering thread gets its turns in between.
    auto slow = [](X_PTR, X_PTR, X_PTR arg) {
        auto *flags = static_cast<std::atomic<bool> *>(arg);
        flags[0].store(true);
        flags[0].notify_all();
        flags[1].wait(false);
        for (int i = 0; i < 2000; i++) {
            XutProcessMutexLock();
            XutProcessMutexUnlock();
            std::this_thread::yield();
        }
    };
    std::atomic<bool> flags[2] = {false, false};
    ASSERT_NE(XutCbTypeCbCreate(type, &object, slow, flags), nullptr);
    std::thread caller([&] {
        CallData data{};
        XutCbTypeCall(type, &object, &data);
    });
    flags[0].wait(false);
    std::thread registrar([&] {
        // Lets the callback start on the mutex just as the registrations begin. If a registration
        // held the mutex while it waited for the list, the callback could not take it, the call
        // would never end and both threads would be stuck.
        flags[1].store(true);
        flags[1].notify_all();
        // The arguments 1 to 50 are numbers in the shape of pointers: they make the pairs
        // distinct, and the empty function never reads them.
        for (int i = 0; i < 50; i++)
            EXPECT_NE(XutCbTypeCbCreate(type, &object, [](X_PTR, X_PTR, X_PTR) {},
                                        reinterpret_cast<X_PTR>(static_cast<intptr_t>(i + 1))),
                      nullptr);
    });
    caller.join();
    registrar.join();
    // Removes the list before object and flags, which its callbacks refer to, go out of scope.
    EXPECT_TRUE(XutCbTypeNumObjClear(number, &object));
}

TEST(CbThreads, ChangeTypeIsCreatedOnceByTwoFirstRegistrations) {
    XutInitThreads();
    std::barrier both(2);
    XutCbType types[2] = {};
    XutPtrAry arrays[2] = {XutPtrAryCreate(4), XutPtrAryCreate(4)};
    // The barrier lets both threads register at the same moment, each on its own array, so that
    // only the creation of the common type is contested. Each thread writes its own slot of types,
    // which is read after the joins.
    auto reg = [&](int i) {
        both.arrive_and_wait();
        XutCb cb = XutPtrAryChangeCbCreate(arrays[i], [](X_PTR, X_PTR, X_PTR) {}, nullptr);
        ASSERT_NE(cb, nullptr);
        XutCbGetCbType(cb, &types[i]);
    };
    std::thread a(reg, 0), b(reg, 1);
    a.join();
    b.join();
    // The null check is needed because two failed registrations would leave two equal null
    // entries. Finding the type under its number as well shows that the table holds the same one
    // that both callbacks refer to.
    EXPECT_NE(types[0], nullptr);
    EXPECT_EQ(types[0], types[1]);
    EXPECT_EQ(XutCbTypeNumLookup(-107), types[0]);
    X_INT4 glob = -1, local = -1;
    XutCbTypeGetGlobFlag(types[0], &glob);
    XutCbTypeGetLocalFlag(types[0], &local);
    // Both flags at 1 mean that the type calls no global callbacks and is direct, keeping no
    // object lists of its own.
    EXPECT_EQ(glob, 1);
    EXPECT_EQ(local, 1);
    for (XutPtrAry a : arrays)
        XutPtrAryDestroy(a, nullptr, nullptr);
}

} // namespace
