// Message types: the registry, the attributes, the log type tables and the traversal.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/messages/mt_support.h"

namespace {

// Covers the life of a message type: creation with its defaults, lookup by name and number,
// attribute ranges, membership in the log type tables, and traversal. The tests check each failure
// in two steps, first the return value and then the error number the call left, so no other
// library call may come between the two. The registry and the log tables are shared by the whole
// process, and some tests destroy built-in types, so a test that counts or looks up built-ins
// needs a process where that has not happened.
void ExpectDefaults(XmsgMt mt, X_INT4 header_encode) {
    X_UINT2 priority = 7;
    EXPECT_FALSE(XmsgMtGetPriority(mt, &priority));
    // "Unknown" is an error of its own, so a caller can tell a priority never set from a bad
    // argument.
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    EXPECT_EQ(mt->priority, 0);
    X_INT4 value = -1;
    ASSERT_TRUE(XmsgMtGetDeliveryMode(mt, &value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(XmsgMtGetLbMode(mt, &value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(XmsgMtGetCompression(mt, &value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(XmsgMtGetLocalDelivery(mt, &value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(XmsgMtGetUserProp(mt, &value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(XmsgMtGetHeaderStrEncode(mt, &value));
    EXPECT_EQ(value, header_encode);
    X_REAL8 timeout = 0;
    ASSERT_TRUE(XmsgMtGetDeliveryTimeout(mt, &timeout));
    // The getter succeeds with a value that the setter would refuse, so callers can recognise a
    // timeout that was never set.
    EXPECT_EQ(timeout, -666.0);
}

TEST(MtRegistry, CreateLookupDestroy) {
    XmsgMt mt = XmsgMtCreate("Quote", 17, "str /* symbol */ real8 /* price */");
    ASSERT_NE(mt, nullptr);
    // Expects the header flag at 0, which holds only if ZB_HEADER_STR_ENCODE is not set in the
    // environment.
    ExpectDefaults(mt, 0);
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XmsgMtGetName(mt, &name));
    EXPECT_STREQ(name, "Quote");
    X_INT4 num = 0;
    ASSERT_TRUE(XmsgMtGetNum(mt, &num));
    EXPECT_EQ(num, 17);
    EXPECT_EQ(XmsgMtLookup("QUOTE"), mt);
    EXPECT_EQ(XmsgMtLookup("quote"), mt);
    EXPECT_EQ(XmsgMtLookupByNum(17), mt);
    // The name table itself ignores case, so code that looks there directly finds the same type as
    // XmsgMtLookup does.
    EXPECT_EQ(XutHashLookup(XmsgMtGetNameTable(), const_cast<char *>("qUOTE")), mt);
    EXPECT_EQ(XutHashLookupInt(XmsgMtGetNumTable(), 17), mt);
    // A new type is in no log type table.
    for (XutPtrAry table : {XmsgMtLogDataTable(), XmsgMtLogStatusTable(), XmsgMtLogInternalTable()})
        if (table != nullptr) {
            EXPECT_FALSE(XutPtrAryItemExists(table, mt));
        }
    EXPECT_TRUE(XmsgMtDestroy(mt));
    EXPECT_EQ(XmsgMtLookup("Quote"), nullptr);
    // Each failed lookup is followed by its own error check, as the next call may overwrite the
    // number.
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XmsgMtLookupByNum(17), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // Name and number are free again.
    mt = XmsgMtCreate("quote", 17, "");
    ASSERT_NE(mt, nullptr);
    EXPECT_TRUE(XmsgMtDestroy(mt));
}

TEST(MtRegistry, DuplicatesAndNullArguments) {
    // Number 5000 is free, so the refusal is due to the name alone. The call with -5 turns this
    // round: a free name with a number that is taken.
    EXPECT_EQ(XmsgMtCreate("disconnect", 5000, "int2"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_EQ(XmsgMtCreate("DisConnect", 5000, "int2"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_EQ(XmsgMtCreate("not_taken", -5, "int2"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_EQ(XmsgMtCreate(nullptr, 5000, "int2"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XmsgMtCreate("x", 5000, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // A null name gives an error different from that of a name that is not found.
    EXPECT_EQ(XmsgMtLookup(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgMtDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // A return of 0 does not tell this failure from a complete walk; only the error number does.
    EXPECT_EQ(XmsgMtTraverse(nullptr, nullptr), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// Every setter's range and error, and every accessor's NULL checks.
TEST(MtAttributes, SettersAsATable) {
    XmsgMt mt = XmsgMtCreate("attrs", 77, "int4");
    ASSERT_NE(mt, nullptr);
    // One row per attribute whose valid values run from 0 to last_valid. An attribute of this
    // shape needs only a new row to get the range and null checks.
    struct FlagSetter {
        const char *name;
        X_BOOL (*set)(XmsgMt, X_INT4);
        X_BOOL (*get)(XmsgMt, X_INT4 *);
        X_INT4 last_valid;
    };
    const FlagSetter setters[] = {
        {"delivery_mode", XmsgMtSetDeliveryMode, XmsgMtGetDeliveryMode, 4},
        {"lb_mode", XmsgMtSetLbMode, XmsgMtGetLbMode, 3},
        {"header_encode", XmsgMtSetHeaderStrEncode, XmsgMtGetHeaderStrEncode, 1},
        {"local_delivery", XmsgMtSetLocalDelivery, XmsgMtGetLocalDelivery, 1},
        {"compression", XmsgMtSetCompression, XmsgMtGetCompression, 1},
    };
    for (const FlagSetter &s : setters) {
        SCOPED_TRACE(s.name);
        // Ends with last_valid stored, which the loop over refused values then expects to find
        // unchanged.
        for (X_INT4 v = 0; v <= s.last_valid; v++) {
            ASSERT_TRUE(s.set(mt, v)) << v;
            X_INT4 got = -1;
            ASSERT_TRUE(s.get(mt, &got));
            EXPECT_EQ(got, v);
        }
        // Tries the values just outside both ends and two far ones. For delivery_mode these are
        // -1, 5, 1000 and the smallest 32-bit integer.
        for (X_INT4 v : {-1, s.last_valid + 1, 1000, std::numeric_limits<X_INT4>::min()}) {
            EXPECT_FALSE(s.set(mt, v)) << v;
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
            X_INT4 got = -1;
            ASSERT_TRUE(s.get(mt, &got));
            EXPECT_EQ(got, s.last_valid) << "a refused value changes nothing";
        }
        // The value 0 is valid, so only the missing type can cause this failure.
        EXPECT_FALSE(s.set(nullptr, 0));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        X_INT4 got;
        EXPECT_FALSE(s.get(nullptr, &got));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        EXPECT_FALSE(s.get(mt, nullptr));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }

    // Delivery timeout: anything that is not >= 0.0 fails with 4, NaN included.
    X_REAL8 timeout = 0;
    // Zero is allowed, so the lower bound is inclusive. The loop ends with 1e300 stored, which the
    // check after the refusals relies on.
    for (X_REAL8 v : {0.0, 2.5, 1e300}) {
        ASSERT_TRUE(XmsgMtSetDeliveryTimeout(mt, v));
        ASSERT_TRUE(XmsgMtGetDeliveryTimeout(mt, &timeout));
        EXPECT_EQ(timeout, v);
    }
    // NaN compares false with everything, so a test written as "less than zero" would let it
    // through; the range must be checked as "not at least zero".
    for (X_REAL8 v : {-0.001, -666.0, -std::numeric_limits<X_REAL8>::infinity(),
                      std::numeric_limits<X_REAL8>::quiet_NaN(), -std::nan("")}) {
        EXPECT_FALSE(XmsgMtSetDeliveryTimeout(mt, v)) << v;
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    }
    ASSERT_TRUE(XmsgMtGetDeliveryTimeout(mt, &timeout));
    EXPECT_EQ(timeout, 1e300);

    // Priority: unknown until set, and back to unknown keeping its value.
    X_UINT2 priority = 0;
    // None of the setters above touches the priority, so it is still unknown from creation.
    EXPECT_FALSE(XmsgMtGetPriority(mt, &priority));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    // The largest value of the 16-bit type, which must come back without being cut or read as
    // negative.
    ASSERT_TRUE(XmsgMtSetPriority(mt, 65535));
    ASSERT_TRUE(XmsgMtGetPriority(mt, &priority));
    EXPECT_EQ(priority, 65535);
    ASSERT_TRUE(XmsgMtSetPriorityUnknown(mt));
    EXPECT_FALSE(XmsgMtGetPriority(mt, &priority));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    // Going back to unknown clears only the mark, not the number. Code that reads the field
    // directly must therefore not take it for a set priority.
    EXPECT_EQ(mt->priority, 65535);
    // Zero is a real priority: after this call the getter succeeds, although the number equals the
    // one a new type starts with.
    ASSERT_TRUE(XmsgMtSetPriority(mt, 0));
    ASSERT_TRUE(XmsgMtGetPriority(mt, &priority));
    EXPECT_EQ(priority, 0);

    // The user property takes any 32-bit value.
    X_INT4 prop = 0;
    // There is no refused range here, so -1 is an ordinary value and can't serve as an error mark
    // for this attribute.
    for (X_INT4 v : {-1, std::numeric_limits<X_INT4>::min(), std::numeric_limits<X_INT4>::max()}) {
        ASSERT_TRUE(XmsgMtSetUserProp(mt, v));
        ASSERT_TRUE(XmsgMtGetUserProp(mt, &prop));
        EXPECT_EQ(prop, v);
    }

    // NULL checks of the rest.
    X_CONST_STR text;
    X_INT4 num;
    EXPECT_FALSE(XmsgMtGetName(mt, nullptr));
    EXPECT_FALSE(XmsgMtGetName(nullptr, &text));
    EXPECT_FALSE(XmsgMtGetNum(mt, nullptr));
    EXPECT_FALSE(XmsgMtGetGrammar(nullptr, &text));
    EXPECT_FALSE(XmsgMtGetPriority(mt, nullptr));
    EXPECT_FALSE(XmsgMtSetPriority(nullptr, 1));
    EXPECT_FALSE(XmsgMtSetPriorityUnknown(nullptr));
    EXPECT_FALSE(XmsgMtSetDeliveryTimeout(nullptr, 1.0));
    EXPECT_FALSE(XmsgMtGetDeliveryTimeout(mt, nullptr));
    EXPECT_FALSE(XmsgMtSetUserProp(nullptr, 1));
    EXPECT_FALSE(XmsgMtGetUserProp(nullptr, &num));
    // Checks the error number of the last call only; the calls before it are checked by their
    // return values.
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_TRUE(XmsgMtDestroy(mt));
}

// An acknowledgement type refuses guaranteed delivery, by its number.
TEST(MtAttributes, AcknowledgementsRefuseGuaranteedDelivery) {
    for (const char *name : {"gmd_ack", "GMD_NACK"}) {
        SCOPED_TRACE(name);
        XmsgMt mt = XmsgMtLookup(name);
        ASSERT_NE(mt, nullptr);
        // Modes 1 and 2 are valid for other types, so the error names the type and not the value.
        // Mode 5 below is valid for none and gives the other error.
        for (X_INT4 mode : {1, 2}) {
            EXPECT_FALSE(XmsgMtSetDeliveryMode(mt, mode));
            EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
        }
        for (X_INT4 mode : {0, 3, 4})
            EXPECT_TRUE(XmsgMtSetDeliveryMode(mt, mode));
        EXPECT_FALSE(XmsgMtSetDeliveryMode(mt, 5));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    XmsgMt gmd_delete = XmsgMtLookupByNum(-14);
    ASSERT_NE(gmd_delete, nullptr);
    // Another built-in type takes mode 1, so the refusal is not a rule for built-ins in general.
    EXPECT_TRUE(XmsgMtSetDeliveryMode(gmd_delete, 1));
    // The rule goes by number: an application type moved to the number after a destroy
    // refuses too.
    ASSERT_TRUE(XmsgMtDestroy(XmsgMtLookupByNum(-11)));
    XmsgMt mine = XmsgMtCreate("my_ack", -11, "int4");
    ASSERT_NE(mine, nullptr);
    // Neither the name nor the origin of the type matters: the new type inherits the refusal with
    // the number -11.
    EXPECT_FALSE(XmsgMtSetDeliveryMode(mine, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
}

// ---- Log type tables

bool InTable(XutPtrAry table, XmsgMt mt) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool in = table != nullptr && XutPtrAryItemExists(table, mt);
    XutErrNumRestore(state);
    return in;
}

TEST(MtLogTables, AddRemoveAndKinds) {
    XmsgMt mt = XmsgMtCreate("logged", 300, "str");
    ASSERT_NE(mt, nullptr);
    ASSERT_TRUE(XmsgMtLogAddMt(X_MSG_MT_LOG_STATUS, mt));
    EXPECT_TRUE(InTable(XmsgMtLogStatusTable(), mt));
    EXPECT_FALSE(XmsgMtLogAddMt(X_MSG_MT_LOG_STATUS, mt));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // Another table takes it as well; it goes at the end.
    ASSERT_TRUE(XmsgMtLogAddMt(X_MSG_MT_LOG_DATA, mt));
    X_INT4 count = 0;
    ASSERT_TRUE(XutPtrAryGetItemCount(XmsgMtLogDataTable(), &count));
    X_PTR last = nullptr;
    // Items are numbered from 0, so the newest one is at count - 1.
    ASSERT_TRUE(XutPtrAryGetItemAtIndex(XmsgMtLogDataTable(), count - 1, &last));
    EXPECT_EQ(last, mt);
    // The kinds are checked against a closed range, and both ends are tried: -1 lies below it and
    // 3 is the first value above it.
    for (X_INT4 kind : {-1, 3, 100}) {
        EXPECT_FALSE(XmsgMtLogAddMt(kind, mt));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        EXPECT_FALSE(XmsgMtLogRemoveMt(kind, mt));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_FALSE(XmsgMtLogAddMt(X_MSG_MT_LOG_DATA, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgMtLogRemoveMt(X_MSG_MT_LOG_DATA, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    ASSERT_TRUE(XmsgMtLogRemoveMt(X_MSG_MT_LOG_STATUS, mt));
    EXPECT_FALSE(InTable(XmsgMtLogStatusTable(), mt));
    // Absent: the pointer array's own error.
    EXPECT_FALSE(XmsgMtLogRemoveMt(X_MSG_MT_LOG_STATUS, mt));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // The type was never put in this table, and the error is the same as for one already removed.
    EXPECT_FALSE(XmsgMtLogRemoveMt(X_MSG_MT_LOG_INTERNAL, mt));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // The type is still in the data table at this point, and destroying it must take it out of
    // there.
    EXPECT_TRUE(XmsgMtDestroy(mt));
}

// The table functions on a table of the caller's own, and one never used.
TEST(MtLogTables, CallersOwnTable) {
    XmsgMt mt = XmsgMtCreate("own_table", 301, "");
    ASSERT_NE(mt, nullptr);
    // The functions take the address of the table pointer, because the first add makes the array
    // and stores it there. A removal has nothing to work on while the pointer is null, and fails.
    XutPtrAry table = nullptr;
    EXPECT_FALSE(XmsgMtLogMtDestroy(mt, &table));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XmsgMtLogMtCreate(mt, &table));
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(XmsgMtLogMtCreate(mt, &table));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_TRUE(XmsgMtLogMtDestroy(mt, &table));
    // The removal above took out the type and left the array in place, so this call fails because
    // the type is absent.
    EXPECT_FALSE(XmsgMtLogMtDestroy(mt, &table));
    EXPECT_FALSE(XmsgMtLogMtCreate(nullptr, &table));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgMtLogMtCreate(mt, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The caller owns this array and must free it. Destroying the type cleans up the library's own
    // tables, so the type is taken out of this one by hand first.
    XutPtrAryDestroy(table, nullptr, nullptr);
    EXPECT_TRUE(XmsgMtDestroy(mt));
}

// Destroying a type takes it out of every log type table, so that message logging never
// walks a freed type; a built-in type of each table shows it.
TEST(MtLogTables, DestroyRemovesTheType) {
    struct Probe {
        const char *name;
        XutPtrAry (*table)();
    };
    const Probe probes[] = {{"time", XmsgMtLogDataTable},
                            {"alert", XmsgMtLogStatusTable},
                            {"gmd_ack", XmsgMtLogInternalTable}};
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.name);
        XmsgMt mt = XmsgMtLookup(p.name);
        ASSERT_NE(mt, nullptr);
        // Makes sure that the type starts out in its table, or the check for its absence after the
        // destroy would prove nothing.
        ASSERT_TRUE(InTable(p.table(), mt));
        X_INT4 before = 0, after = 0;
        ASSERT_TRUE(XutPtrAryGetItemCount(p.table(), &before));
        // In a second table too, which destroy also empties.
        ASSERT_TRUE(XmsgMtLogAddMt(
            p.table == XmsgMtLogDataTable ? X_MSG_MT_LOG_STATUS : X_MSG_MT_LOG_DATA, mt));
        ASSERT_TRUE(XmsgMtDestroy(mt));
        ASSERT_TRUE(XutPtrAryGetItemCount(p.table(), &after));
        // Exactly one row fewer, so the destroy took out this type and no other. The extra add
        // went to a different table and does not affect this count.
        EXPECT_EQ(after, before - 1);
        EXPECT_FALSE(InTable(XmsgMtLogDataTable(), mt));
        EXPECT_FALSE(InTable(XmsgMtLogStatusTable(), mt));
        EXPECT_FALSE(InTable(XmsgMtLogInternalTable(), mt));
        EXPECT_EQ(XmsgMtLookup(p.name), nullptr);
    }
}

// ---- Traversal

struct Walk {
    int calls = 0;
    // The call counter is raised before it is compared, so it is at least 1 and never equals -1; a
    // Walk left at its defaults runs to the end.
    int stop_at = -1;
    std::vector<std::string> names;
};

X_INT4 Count(X_CONST_STR name, XmsgMt mt, X_PTR arg) {
    auto *walk = static_cast<Walk *>(arg);
    X_CONST_STR own = nullptr;
    XmsgMtGetName(mt, &own);
    // Compares the pointers, not the characters: the key must be the very string the type holds,
    // not a copy of it.
    EXPECT_EQ(name, own) << "the key is the type's own name";
    walk->names.push_back(name);
    // With stop_at at 3 the first two calls return 0 and the third returns 5. The odd value lets
    // the caller see that it is passed through.
    return ++walk->calls == walk->stop_at ? 5 : 0;
}

X_INT4 LookUpEach(X_CONST_STR name, XmsgMt mt, X_PTR arg) {
    // The table lock is recursive: a callback may look types up.
    EXPECT_EQ(XmsgMtLookup(name), mt);
    X_INT4 num = 0;
    XmsgMtGetNum(mt, &num);
    EXPECT_EQ(XmsgMtLookupByNum(num), mt);
    ++static_cast<Walk *>(arg)->calls;
    return 0;
}

// Removes entries while the walk is on them. The prefix keeps the built-in types out of it, and
// the name is compared before the destroy because it belongs to the type being freed.
X_INT4 DestroyMine(X_CONST_STR name, XmsgMt mt, X_PTR arg) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (std::string(name).rfind("walk_", 0) == 0) {
        EXPECT_TRUE(XmsgMtDestroy(mt));
        ++static_cast<Walk *>(arg)->calls;
    }
    return 0;
}

void TraversalChecks() {
    X_INT4 all = plex::test::CountTypes();
    // Needs a registry with just the built-in types, so a type left behind by an earlier test
    // would fail here.
    EXPECT_EQ(all, 213);
    Walk stop;
    stop.stop_at = 3;
    // Clears the number so that the check after the stopped walk shows that stopping early reports
    // no error.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XmsgMtTraverse(Count, &stop), 5);
    EXPECT_EQ(stop.calls, 3);
    EXPECT_EQ(XutErrNumGet(), 0);

    Walk full;
    EXPECT_EQ(XmsgMtTraverse(Count, &full), 0);
    // A complete walk returns 0 and leaves this number, which is how a caller tells it from a walk
    // that failed on bad arguments.
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_EQ(full.calls, all);

    Walk lookups;
    EXPECT_EQ(XmsgMtTraverse(LookUpEach, &lookups), 0);
    EXPECT_EQ(lookups.calls, all);

    // Uses numbers 900 to 919 and names that share the prefix DestroyMine looks for.
    for (int i = 0; i < 20; i++)
        ASSERT_NE(XmsgMtCreate(("walk_" + std::to_string(i)).c_str(), 900 + i, "int4"), nullptr);
    Walk destroyed;
    EXPECT_EQ(XmsgMtTraverse(DestroyMine, &destroyed), 0);
    // Each new type must be met exactly once although the table shrinks during the walk; an entry
    // skipped after a removal would make this less than 20.
    EXPECT_EQ(destroyed.calls, 20);
    // Back to the starting count, so the removals took nothing but the 20 new types.
    EXPECT_EQ(plex::test::CountTypes(), all);
    EXPECT_EQ(XmsgMtLookup("walk_7"), nullptr);
}

TEST(MtTraverse, BeforeTheThreadSwitch) {
    TraversalChecks();
}

TEST(MtTraverse, AfterTheThreadSwitch) {
    // After the switch the same checks run with locking in force, where callbacks that look up or
    // destroy types enter the library again from inside the walk.
    ASSERT_TRUE(XmsgInitThreads());
    TraversalChecks();
}

} // namespace
