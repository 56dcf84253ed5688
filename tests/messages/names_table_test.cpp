// The names-table calls: look-ups by index, removal, renumbering, fill from received
// arrays (hostile ones too) and extraction.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/core/alloc.h"
#include "tests/messages/msg_support.h"

namespace {

using plex::test::NewMsg;

struct Holder {
    Xmsg msg = NewMsg();
    ~Holder() { XmsgDestroy(msg); }
};

// Every index's name, as XmsgGetNameIndex reports it.
std::map<int, std::string> Names(Xmsg m) {
    std::map<int, std::string> names;
    for (int i = 0; i < m->num_fields; i++) {
        X_STR name = nullptr;
        if (XmsgGetNameIndex(m, i, &name))
            names[i] = name;
    }
    return names;
}

TEST(MsgNamesTable, FillKeepsOneNamePerFieldAndOneFieldPerName) {
    Holder h;
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(XmsgAppendInt4(h.msg, i));
    std::vector<X_STR> names = {
        const_cast<X_STR>("a"), const_cast<X_STR>("A"), nullptr,
        const_cast<X_STR>("b"), const_cast<X_STR>("c"), const_cast<X_STR>("d"),
        const_cast<X_STR>("e")};
    std::vector<X_INT4> indices = {0, 1, 2, 0, 4, -1, 3};
    XmsgNamesTableFill(h.msg, names.data(), indices.data(), static_cast<X_INT4>(names.size()));
    // "A" repeats "a" without regard to case, "b" takes a bound index, NULL, 4 and -1 name
    // no field.
    std::map<int, std::string> expected = {{0, "a"}, {3, "e"}};
    EXPECT_EQ(Names(h.msg), expected);
    X_INT4 named = 0;
    ASSERT_TRUE(XmsgGetNumNamedFields(h.msg, &named));
    EXPECT_EQ(named, 2);
    XmsgNamesTableFill(h.msg, nullptr, indices.data(), 3);
    XmsgNamesTableFill(h.msg, names.data(), nullptr, 3);
    ASSERT_TRUE(XmsgGetNumNamedFields(h.msg, &named));
    EXPECT_EQ(named, 2);
}

TEST(MsgNamesTable, ExtractThenFillGivesTheSameNames) {
    Holder h;
    for (int i = 0; i < 6; i++)
        ASSERT_TRUE(XmsgAppendInt4(h.msg, i));
    X_STR *names = nullptr;
    X_INT4 *indices = nullptr;
    X_INT4 count = -1;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XmsgNamesTableExtract(h.msg, &names, &indices, &count));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    for (int i : {0, 2, 5})
        ASSERT_TRUE(plex::msg::NamesBind(h.msg, ("n" + std::to_string(i)).c_str(), i));
    ASSERT_TRUE(XmsgNamesTableExtract(h.msg, &names, &indices, &count));
    ASSERT_EQ(count, 3);
    Holder fresh;
    for (int i = 0; i < 6; i++)
        ASSERT_TRUE(XmsgAppendInt4(fresh.msg, i));
    XmsgNamesTableFill(fresh.msg, names, indices, count);
    EXPECT_EQ(Names(fresh.msg), Names(h.msg));
    XutFree(names);
    XutFree(indices);
    Xmsg clone = XmsgClone(h.msg);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Names(clone), Names(h.msg));
    XmsgDestroy(clone);
}

TEST(MsgNamesTable, RemovalAndRenumbering) {
    Holder h;
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(XmsgAppendInt4(h.msg, i));
    EXPECT_FALSE(XmsgNamesTableUpdate(h.msg, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XmsgFieldNameDelete(h.msg, "x"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    ASSERT_TRUE(plex::msg::NamesBind(h.msg, "Zero", 0));
    ASSERT_TRUE(plex::msg::NamesBind(h.msg, "three", 3));
    ASSERT_TRUE(XmsgFieldNameDelete(h.msg, "ZERO")); // without regard to case
    ASSERT_TRUE(XmsgNamesTableUpdate(h.msg, 1));
    std::map<int, std::string> expected = {{2, "three"}};
    EXPECT_EQ(Names(h.msg), expected);
    X_STR name = nullptr;
    EXPECT_FALSE(XmsgGetNameIndex(h.msg, 0, &name));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XmsgGetNameIndex(h.msg, 0, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgNamesDelete(h.msg, 2);
    EXPECT_TRUE(Names(h.msg).empty());
}

// The names as the table holds them (extract) and as the index array holds them
// (XmsgGetNameIndex over every slot) must be the same set: each entry found at its index,
// and no slot holding a name the table lost.
void ExpectInStep(Xmsg m) {
    std::map<int, std::string> by_table;
    X_STR *names = nullptr;
    X_INT4 *indices = nullptr;
    X_INT4 count = 0;
    if (XmsgNamesTableExtract(m, &names, &indices, &count)) {
        for (int i = 0; i < count; i++) {
            EXPECT_TRUE(by_table.emplace(indices[i], names[i]).second)
                << "two names at " << indices[i];
            X_STR at = nullptr;
            ASSERT_TRUE(XmsgGetNameIndex(m, indices[i], &at)) << names[i];
            EXPECT_EQ(at, names[i]); // the same entry, not a copy
        }
        XutFree(names);
        XutFree(indices);
    }
    std::map<int, std::string> by_index;
    for (int i = 0; i < m->name_at_slots; i++) {
        X_STR at = nullptr;
        if (XmsgGetNameIndex(m, i, &at))
            by_index[i] = at;
    }
    EXPECT_EQ(by_index, by_table);
    if (m->names == nullptr) {
        EXPECT_EQ(m->name_at, nullptr);
        EXPECT_EQ(m->name_at_slots, 0);
    }
}

std::string Nth(int i) {
    return "name_" + std::to_string(i);
}

// A message of count int4 fields, each named Nth(i) unless skip says otherwise.
void NameAll(Xmsg m, int count, int skip_every = 0) {
    for (int i = 0; i < count; i++) {
        if (skip_every > 0 && i % skip_every == 0)
            ASSERT_TRUE(XmsgAppendInt4(m, i));
        else
            ASSERT_TRUE(XmsgAddNamedInt4(m, Nth(i).c_str(), i));
    }
}

// Each step changes a message of 40 fields (past the first slots of the index array), every
// third unnamed, and names() gives what each index must then be called.
struct StepCase {
    const char *what;
    bool (*step)(Xmsg m);
    std::map<int, std::string> (*names)();
};

std::map<int, std::string> Initial() {
    std::map<int, std::string> names;
    for (int i = 0; i < 40; i++)
        if (i % 3 != 0)
            names[i] = Nth(i);
    return names;
}

// The names after field `gone` is removed: those above move down by one.
std::map<int, std::string> Without(int gone) {
    std::map<int, std::string> names;
    for (auto &[i, name] : Initial())
        if (i != gone)
            names[i > gone ? i - 1 : i] = name;
    return names;
}

const StepCase kSteps[] = {
    {"delete a named field in the middle",
     [](Xmsg m) -> bool { return XmsgDeleteNamedField(m, "NAME_20"); }, [] { return Without(20); }},
    {"delete an unnamed field in the middle", [](Xmsg m) -> bool { return XmsgDeleteField(m, 21); },
     [] { return Without(21); }},
    {"delete the first field", [](Xmsg m) -> bool { return XmsgDeleteField(m, 0); },
     [] { return Without(0); }},
    {"delete the last field", [](Xmsg m) -> bool { return XmsgDeleteField(m, 39); },
     [] { return Without(39); }},
    {"update moves the field to the end",
     [](Xmsg m) -> bool { return XmsgUpdateNamedInt4(m, "name_10", 7); },
     [] {
         auto names = Without(10);
         names[39] = Nth(10);
         return names;
     }},
    {"truncate in the middle", [](Xmsg m) -> bool { return XmsgSetNumFields(m, 17); },
     [] {
         auto names = Initial();
         names.erase(names.lower_bound(17), names.end());
         return names;
     }},
    {"name an unnamed field",
     [](Xmsg m) -> bool { return XmsgSetCurrent(m, 33) && XmsgSetNameCurrent(m, "late"); },
     [] {
         auto names = Initial();
         names[33] = "late";
         return names;
     }},
    {"remove a name only", [](Xmsg m) -> bool { return XmsgFieldNameDelete(m, "name_35"); },
     [] {
         auto names = Initial();
         names.erase(35);
         return names;
     }},
    {"fill leaves bound names and indices alone",
     [](Xmsg m) -> bool {
         X_STR names[] = {const_cast<X_STR>("fresh"), const_cast<X_STR>("other"),
                          const_cast<X_STR>("NAME_1")};
         X_INT4 indices[] = {30, 31, 3};
         XmsgNamesTableFill(m, names, indices, 3);
         return true;
     },
     [] {
         auto names = Initial();
         names[30] = "fresh";
         return names;
     }},
    {"clone", [](Xmsg) -> bool { return true; }, [] { return Initial(); }},
};

TEST(MsgNamesIndex, EveryNamesChangeKeepsTheIndexArrayInStep) {
    for (const StepCase &c : kSteps) {
        SCOPED_TRACE(c.what);
        Holder h;
        ASSERT_NO_FATAL_FAILURE(NameAll(h.msg, 40, 3));
        ASSERT_NO_FATAL_FAILURE(ExpectInStep(h.msg));
        ASSERT_TRUE(c.step(h.msg));
        EXPECT_EQ(Names(h.msg), c.names());
        ASSERT_NO_FATAL_FAILURE(ExpectInStep(h.msg));
        // A clone has an array of its own, in step with its own table.
        Xmsg clone = XmsgClone(h.msg);
        ASSERT_NE(clone, nullptr);
        EXPECT_NE(clone->name_at, h.msg->name_at);
        EXPECT_EQ(Names(clone), c.names());
        ASSERT_NO_FATAL_FAILURE(ExpectInStep(clone));
        ASSERT_TRUE(XmsgDeleteField(clone, 1));
        EXPECT_EQ(Names(h.msg), c.names()); // the source is untouched
        ASSERT_NO_FATAL_FAILURE(ExpectInStep(clone));
        XmsgDestroy(clone);
        // Names found by name read the fields they were given to.
        for (auto &[i, name] : c.names()) {
            X_INT4 value = -1;
            ASSERT_TRUE(XmsgGetNamedInt4(h.msg, name.c_str(), &value)) << name;
            X_INT4 direct = -2;
            ASSERT_TRUE(XmsgSetCurrent(h.msg, i));
            ASSERT_TRUE(XmsgNextInt4(h.msg, &direct));
            EXPECT_EQ(value, direct) << name;
        }
    }
}

// Called directly, the renumbering may find a name still bound at the index (or, below 0,
// a name that would fall off the front): the one lowered onto its slot replaces it, so a
// field keeps one name.
TEST(MsgNamesIndex, RenumberingOverABoundIndexKeepsOneNamePerField) {
    Holder h;
    ASSERT_NO_FATAL_FAILURE(NameAll(h.msg, 4));
    ASSERT_TRUE(XmsgNamesTableUpdate(h.msg, 1));
    std::map<int, std::string> expected = {{0, "name_0"}, {1, "name_2"}, {2, "name_3"}};
    EXPECT_EQ(Names(h.msg), expected);
    ASSERT_NO_FATAL_FAILURE(ExpectInStep(h.msg));
    ASSERT_TRUE(XmsgNamesTableUpdate(h.msg, -5));
    expected = {{0, "name_2"}, {1, "name_3"}};
    EXPECT_EQ(Names(h.msg), expected);
    ASSERT_NO_FATAL_FAILURE(ExpectInStep(h.msg));
    X_INT4 count = 0;
    ASSERT_TRUE(XmsgGetNumNamedFields(h.msg, &count));
    EXPECT_EQ(count, 2);
    XmsgNamesDelete(h.msg, -1);
    EXPECT_TRUE(Names(h.msg).empty());
    ASSERT_NO_FATAL_FAILURE(ExpectInStep(h.msg));
    XmsgNamesTableDestroy(h.msg);
    ASSERT_NO_FATAL_FAILURE(ExpectInStep(h.msg));
}

// A destroyed message waits in the pool; the record it comes back as has no names and
// no index array of the old message.
TEST(MsgNamesIndex, PooledRecordComesBackWithoutNames) {
    ASSERT_TRUE(plex::test::SetPoolSize(10));
    Xmsg first = NewMsg();
    ASSERT_NO_FATAL_FAILURE(NameAll(first, 40));
    ASSERT_TRUE(XmsgDestroy(first));
    Holder h;
    ASSERT_EQ(h.msg, first); // the same record, from the pool
    EXPECT_EQ(h.msg->names, nullptr);
    EXPECT_EQ(h.msg->name_at, nullptr);
    EXPECT_EQ(h.msg->name_at_slots, 0);
    X_STR name = nullptr;
    EXPECT_FALSE(XmsgGetNameIndex(h.msg, 5, &name));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    ASSERT_NO_FATAL_FAILURE(NameAll(h.msg, 3));
    std::map<int, std::string> expected = {{0, "name_0"}, {1, "name_1"}, {2, "name_2"}};
    EXPECT_EQ(Names(h.msg), expected);
    ASSERT_NO_FATAL_FAILURE(ExpectInStep(h.msg));
}

// Runs op with its first, second, ... allocation refused until it succeeds; each refused
// run fails with 30 and leaves the names as they were.
template <typename Op> void SweepRefusals(Xmsg m, Op op) {
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    for (long n = 1; n < 100; n++) {
        std::map<int, std::string> before = Names(m);
        X_INT4 fields = m->num_fields;
        plex::core::FailNthAllocation(n);
        XutErrNumSet(X_ERR_NONE);
        bool ok = op();
        X_INT4 error = XutErrNumGet();
        bool refused = plex::core::FailNthAllocation(0);
        if (!refused) {
            EXPECT_TRUE(ok) << "run " << n;
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, X_ERR_NO_MEMORY);
        EXPECT_EQ(m->num_fields, fields);
        EXPECT_EQ(Names(m), before);
        ASSERT_NO_FATAL_FAILURE(ExpectInStep(m));
    }
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

TEST(MsgNamesIndex, RefusedAllocationLeavesTheNamesAsTheyWere) {
    {
        SCOPED_TRACE("the bind that grows the index array");
        Holder h;
        ASSERT_NO_FATAL_FAILURE(NameAll(h.msg, 16));
        ASSERT_EQ(h.msg->name_at_slots, 16);
        SweepRefusals(h.msg, [&] { return XmsgAddNamedInt4(h.msg, "seventeenth", 16) != 0; });
        ASSERT_NO_FATAL_FAILURE(ExpectInStep(h.msg));
        X_INT4 value = 0;
        EXPECT_TRUE(XmsgGetNamedInt4(h.msg, "SEVENTEENTH", &value));
        EXPECT_EQ(value, 16);
    }
    {
        SCOPED_TRACE("renaming a named field keeps the old name until the new one is in");
        Holder h;
        ASSERT_NO_FATAL_FAILURE(NameAll(h.msg, 3));
        SweepRefusals(h.msg, [&] { return plex::msg::NamesBind(h.msg, "renamed", 1); });
        std::map<int, std::string> expected = {{0, "name_0"}, {1, "renamed"}, {2, "name_2"}};
        EXPECT_EQ(Names(h.msg), expected);
    }
    {
        SCOPED_TRACE("a clone of the names into a named message");
        Holder source;
        Holder destination;
        ASSERT_NO_FATAL_FAILURE(NameAll(source.msg, 20));
        ASSERT_NO_FATAL_FAILURE(NameAll(destination.msg, 2));
        SweepRefusals(destination.msg,
                      [&] { return XmsgNamesClone(source.msg, destination.msg) != 0; });
        EXPECT_EQ(Names(destination.msg).size(), 2u); // names beyond its fields are not read
        EXPECT_EQ(destination.msg->name_at_slots, source.msg->name_at_slots);
        X_STR name = nullptr;
        ASSERT_TRUE(XmsgGetNameIndex(destination.msg, 19, &name));
        EXPECT_STREQ(name, "name_19");
    }
}

} // namespace
