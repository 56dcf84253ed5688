// User functions and types: the registries' error numbers, values and results through two
// types of the test's own, the choice of an overload, destroying, the dump and the
// prefix/suffix matcher.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/output.h"

namespace {

// An integer type whose assign copies the value and records the mask, and a string type.
X_UINT4 last_mask = 0;
// Goes up with each delivery of a value. The tests need it because fetching an argument that has
// no value also succeeds, and only the unchanged count shows that nothing was delivered.
int assigns = 0;

// The value is a pointer to the int, which is copied at the moment of delivery. The mask is the
// one given when the argument was created, and the tests read it back from last_mask.
void AssignInt(X_PTR destination, X_PTR value, X_UINT4 mask) {
    *static_cast<int *>(destination) = *static_cast<int *>(value);
    last_mask = mask;
    assigns++;
}

// Here the value is itself the string, not a pointer to one. Only its address is stored, so the
// destination is a const char * variable and the characters must live as long as it is used.
void AssignStr(X_PTR destination, X_PTR value, X_UINT4 mask) {
    *static_cast<const char **>(destination) = static_cast<const char *>(value);
    last_mask = mask;
    assigns++;
}

// The three things a type's return function receives, kept as they came so that a test can compare
// the addresses with its own variables.
struct ReturnCall {
    XutType type;
    X_PTR argument;
    X_PTR value;
};
// RecordReturn appends to this list, and SetUp empties it, so its size is the number of returns
// delivered in the running test.
std::vector<ReturnCall> returns;

// Serves as the return function of a type. It keeps the value pointer without reading it, since
// the pointer is NULL for an unknown result.
void RecordReturn(XutType type, X_PTR argument, X_PTR value) {
    returns.push_back({type, argument, value});
}

void UserFunction(void) {}
// The registry demands a function pointer for each instance. The tests only store it and compare
// it with what XutFuncGetPtr gives back, so the body can be empty.
const XutFuncPtr kFn = UserFunction;

// The registry is made once per process; tests that share a process find it made.
void MakeTypes(XutType *int_type, XutType *str_type) {
    // Fails when the registry exists already, which is no problem here, so the result is ignored.
    XutTypeInitialize();
    *int_type = XutTypeLookup("test_int");
    // The two types are always made together, so the lookup of the first decides for both.
    // Creating them again would be accepted and give further types of the same names, as names
    // needn't be unique.
    if (*int_type == nullptr) {
        *int_type = XutTypeCreate("test_int");
        *str_type = XutTypeCreate("test_str");
        XutTypeSetAssignFunc(*int_type, AssignInt);
        XutTypeSetAssignFunc(*str_type, AssignStr);
    }
    *str_type = XutTypeLookup("test_str");
}

// Fixture for the tests of user functions. The types last as long as the process, while functions
// are removed after each test, so anything set on a type is still there for a later test in the
// same process.
class UserFunc : public testing::Test {
  protected:
    void SetUp() override {
        // This has to come first in each test: the type handles are needed for creating arguments,
        // and the recorders below are shared by the whole process.
        MakeTypes(&int_type_, &str_type_);
        last_mask = 0;
        assigns = 0;
        returns.clear();
    }
    void TearDown() override {
        // The names used by the tests with this fixture. Destroying one that doesn't exist merely
        // fails, so the list needn't fit each test, but a test that uses a new name must add it
        // here or its functions leak into the traversals and the dump.
        for (const char *name : {"f", "g", "h", "op", "d"})
            XutFuncDestroyAll(name);
    }
    XutType int_type_ = nullptr;
    XutType str_type_ = nullptr;
};

// A check of one call: what it returned (as success or not) and the error number left.
struct ErrCase {
    // Shown with a failure, as the table's rows share one set of checks and couldn't be told apart
    // by line.
    const char *what;
    // Each call turns its own kind of result, a pointer, a flag or a count, into plain success or
    // failure, so that one loop can check them all.
    std::function<bool()> call; // true on success
    X_INT4 error;               // X_ERR_NONE: the call succeeds
};

// Runs the rows in order against the same objects. A row that is expected to fail must therefore
// change nothing that a later row relies on.
void RunTable(const std::vector<ErrCase> &cases) {
    for (const ErrCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The marker lets one comparison cover both outcomes: a successful call must leave it as
        // it is, and a failing one must replace it with the error of the row.
        XutErrNumSet(X_ERR_VALUE_SAME);
        bool ok = c.call();
        EXPECT_EQ(ok, c.error == X_ERR_NONE);
        EXPECT_EQ(XutErrNumGet(), c.error == X_ERR_NONE ? X_ERR_VALUE_SAME : c.error);
    }
}

TEST(TypeRegistry, NumbersLookupsTraversalAndSort) {
    // Only in a process of its own: before the registry exists.
    XutErrNumSet(X_ERR_NONE);
    // A lookup in a registry that doesn't exist fails with the NULL pointer error, while an
    // existing but empty one would give another error. The probe thus tells whether this test
    // comes first in the process; otherwise the numbers below wouldn't start at 1.
    if (XutTypeLookupByNum(1) == nullptr && XutErrNumGet() == X_ERR_NULL_POINTER) {
        EXPECT_EQ(XutTypeCreate("early"), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        EXPECT_EQ(XutTypeLookup("early"), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        EXPECT_TRUE(XutTypeInitialize());
    } else {
        GTEST_SKIP() << "the type registry exists already in this process";
    }
    // A second initialization is refused and doesn't reset the registry.
    EXPECT_FALSE(XutTypeInitialize());
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);

    XutType one = XutTypeCreate("one");
    XutType two = XutTypeCreate("Two");
    // The same name as the first type but for its case. It is accepted, gets the next number, 3,
    // and keeps its own spelling, so only a lookup by number can reach it.
    XutType again = XutTypeCreate("ONE");
    ASSERT_NE(again, nullptr);
    X_INT4 number = 0;
    EXPECT_TRUE(XutTypeGetNum(two, &number));
    EXPECT_EQ(number, 2);
    EXPECT_TRUE(XutTypeGetNum(again, &number));
    EXPECT_EQ(number, 3);
    X_CONST_STR name = nullptr;
    EXPECT_TRUE(XutTypeGetName(again, &name));
    EXPECT_STREQ(name, "ONE");

    // By name the first of a name, by number both.
    EXPECT_EQ(XutTypeLookup("One"), one);
    EXPECT_EQ(XutTypeLookup("two"), two);
    EXPECT_EQ(XutTypeLookupByNum(1), one);
    EXPECT_EQ(XutTypeLookupByNum(3), again);

    // Three types exist at this point, which makes 4 the first number past the end and 0 the one
    // below the start. The out pointers are tested for NULL as well as the type itself.
    RunTable({
        {"create NULL", [] { return XutTypeCreate(nullptr) != nullptr; }, X_ERR_NULL_POINTER},
        {"lookup NULL", [] { return XutTypeLookup(nullptr) != nullptr; }, X_ERR_NULL_POINTER},
        {"lookup unknown", [] { return XutTypeLookup("three") != nullptr; }, X_ERR_NOT_FOUND},
        {"number 0", [] { return XutTypeLookupByNum(0) != nullptr; }, X_ERR_VALUE_TOO_SMALL},
        {"number count + 1", [] { return XutTypeLookupByNum(4) != nullptr; },
         X_ERR_VALUE_TOO_LARGE},
        {"name out NULL", [=] { return XutTypeGetName(one, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"number of NULL", [] { return XutTypeGetNum(nullptr, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"user arg out NULL", [=] { return XutTypeGetUserArg(one, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"set user arg of NULL", [] { return XutTypeSetUserArg(nullptr, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"set assign of NULL", [] { return XutTypeSetAssignFunc(nullptr, AssignInt) != FALSE; },
         X_ERR_NULL_POINTER},
        {"return func, argument out NULL",
         [=] {
             XutTypeReturnFunc f;
             return XutTypeGetReturnFunc(one, &f, nullptr) != FALSE;
         },
         X_ERR_NULL_POINTER},
        {"set return of NULL",
         [] { return XutTypeSetReturnFunc(nullptr, RecordReturn, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"traverse without function", [] { return XutTypeTraverse(nullptr, nullptr) != 0; },
         X_ERR_NULL_POINTER},
        {"sort without count", [] { return XutTypeSortByNum(nullptr) != nullptr; },
         X_ERR_NULL_POINTER},
    });

    // Only the address of marker matters; the library hands it back without using what it points
    // to.
    int marker = 0;
    X_PTR value = nullptr;
    EXPECT_TRUE(XutTypeSetUserArg(one, &marker));
    EXPECT_TRUE(XutTypeGetUserArg(one, &value));
    EXPECT_EQ(value, &marker);
    XutTypeReturnFunc function = nullptr;
    EXPECT_TRUE(XutTypeGetReturnFunc(one, &function, &value));
    // value still holds the address of marker from the user argument, so the NULL found in it
    // below was written by this call. The argument of the return function is separate from the
    // user argument.
    EXPECT_EQ(function, nullptr); // all start NULL
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(XutTypeSetReturnFunc(one, RecordReturn, &marker));
    EXPECT_TRUE(XutTypeGetReturnFunc(one, &function, &value));
    EXPECT_EQ(function, RecordReturn);
    EXPECT_EQ(value, &marker);

    // The traversal and the sort see the first type of each name.
    std::vector<std::string> seen;
    // A traversal passes its last parameter on to each call of the visitor, which is how a
    // function without captures reaches the vector. Returning 0 asks for the next type.
    auto visit = [](X_CONST_STR type_name, XutType, X_PTR arg) -> X_INT4 {
        static_cast<std::vector<std::string> *>(arg)->push_back(type_name);
        return 0;
    };
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutTypeTraverse(visit, &seen), 0);
    // Reaching the end returns 0 but also sets an error number. That tells a complete traversal
    // from one that couldn't start, which returns 0 as well.
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    // Three types were created, but ONE hides behind one, so two are visited.
    EXPECT_EQ(seen.size(), 2u);
    // A result other than 0 ends the traversal and becomes its result: type 1 gives 0, and type 2
    // gives 42.
    auto stop = [](X_CONST_STR, XutType type, X_PTR) -> X_INT4 {
        X_INT4 n = 0;
        XutTypeGetNum(type, &n);
        return n == 2 ? 42 : 0;
    };
    EXPECT_EQ(XutTypeTraverse(stop, nullptr), 42);

    // Made in reverse alphabetical order, so that an order by number differs from one by name: e
    // gets 4 and a gets 8.
    for (const char *extra : {"e", "d", "c", "b", "a"})
        XutTypeCreate(extra);
    X_INT4 count = 0;
    XutType *sorted = XutTypeSortByNum(&count);
    ASSERT_NE(sorted, nullptr);
    // Two names from before and five new ones. The second type of the first name is left out,
    // although it was given a number.
    ASSERT_EQ(count, 7);
    std::vector<X_INT4> numbers;
    for (X_INT4 i = 0; i < count; i++) {
        XutTypeGetNum(sorted[i], &number);
        numbers.push_back(number);
    }
    // The gap at 3 is the type ONE, which by name stands behind the first.
    EXPECT_EQ(numbers, (std::vector<X_INT4>{1, 2, 4, 5, 6, 7, 8}));
    // The sorted array belongs to the caller, who has to release it with the library's own
    // function.
    XutFree(sorted);
}

TEST_F(UserFunc, CreateLookupAndTheErrorTables) {
    XutFunc f = XutFuncCreate("f", kFn, nullptr);
    ASSERT_NE(f, nullptr);
    // f gets two fixed arguments, so the valid positions are 0 and 1 and the rows marked "= count"
    // use 2. The second has no declared type, meaning that its type comes with the value.
    ASSERT_TRUE(XutFuncCreateArg(f, 0, int_type_, "a", 0x1));
    ASSERT_TRUE(XutFuncCreateArg(f, 1, nullptr, "b", 0x2));
    // g stays without arguments for the whole table. The rows about a missing list of variable
    // arguments need that, and the failing attempts to create arguments on it must not add any.
    XutFunc g = XutFuncCreate("g", kFn, nullptr); // no arguments, no variable arguments
    XutFunc h0 = XutFuncCreate("h", kFn, nullptr);
    // Functions of one name form a list of instances whatever the case of the name, so this one
    // gets index 1 behind h.
    XutFunc h1 = XutFuncCreate("H", kFn, nullptr); // the same name, without case
    X_INT4 index = -1;
    EXPECT_TRUE(XutFuncGetIndex(h1, &index));
    EXPECT_EQ(index, 1);
    // XutFuncDestroy takes the address of a variable because it may clear it. A separate variable
    // is used so that h0 itself keeps the handle, which the rows on invalid instances still need.
    XutFunc h0_var = h0;
    ASSERT_TRUE(XutFuncDestroy(&h0_var)); // h1 remains: h0 only becomes invalid
    // The variable is cleared only when the last valid instance of the name goes. Until then the
    // record stays and the handle can still be passed in, to be answered with the not found error.
    EXPECT_EQ(h0_var, h0);
    ASSERT_TRUE(XutFuncCreateVarArg(f, int_type_, "rest", 0x4));
    int v = 5;
    XutType t;
    X_UINT4 m;
    X_CONST_STR s;
    XutFuncPtr p;

    // Where a function writes a result the row captures by reference, and where it only reads by
    // value. Reading past the last argument and setting past it are different errors, so the rows
    // are kept apart for readers and setters.
    RunTable({
        // Creating and looking up
        {"create without name", [] { return XutFuncCreate(nullptr, kFn, nullptr) != nullptr; },
         X_ERR_NULL_POINTER},
        {"create without function", [] { return XutFuncCreate("x", nullptr, nullptr) != nullptr; },
         X_ERR_NULL_POINTER},
        {"lookup NULL name", [] { return XutFuncLookup(nullptr, 0) != nullptr; },
         X_ERR_NULL_POINTER},
        {"lookup negative index", [] { return XutFuncLookup("h", -1) != nullptr; },
         X_ERR_VALUE_TOO_SMALL},
        {"lookup unknown name", [] { return XutFuncLookup("nope", 0) != nullptr; },
         X_ERR_NOT_FOUND},
        {"lookup index = count", [] { return XutFuncLookup("h", 2) != nullptr; },
         X_ERR_VALUE_INVALID},
        {"lookup invalid instance", [] { return XutFuncLookup("h", 0) != nullptr; },
         X_ERR_NOT_FOUND},
        {"lookup valid instance", [=] { return XutFuncLookup("h", 1) == h1; }, X_ERR_NONE},
        {"second initialize", [] { return XutFuncInitialize() != FALSE; }, X_ERR_ALREADY_EXISTS},
        // Invalid and NULL instances
        {"NULL instance", [&] { return XutFuncGetPtr(nullptr, &p) != FALSE; }, X_ERR_NULL_POINTER},
        {"pointer of invalid", [&] { return XutFuncGetPtr(h0, &p) != FALSE; }, X_ERR_NOT_FOUND},
        {"name of invalid", [&] { return XutFuncGetName(h0, &s) != FALSE; }, X_ERR_NOT_FOUND},
        {"argument of invalid", [=] { return XutFuncCreateArg(h0, 0, nullptr, "a", 1) != FALSE; },
         X_ERR_NOT_FOUND},
        {"return of invalid", [=] { return XutFuncReturnUnknown(h0) != FALSE; }, X_ERR_NOT_FOUND},
        {"destroy invalid",
         [=] {
             // The captured handle is const inside the lambda, while the call needs a variable
             // that it could change.
             XutFunc copy = h0;
             return XutFuncDestroy(&copy) != FALSE;
         },
         X_ERR_NOT_FOUND},
        {"destroy NULL variable", [] { return XutFuncDestroy(nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"count of invalid (not tested)", [&] { return XutFuncGetArgCount(h0, &index) == 0; },
         X_ERR_NONE},
        {"count without out pointer", [=] { return XutFuncGetArgCount(f, nullptr) >= 0; },
         X_ERR_NULL_POINTER},
        {"return type NULL", [=] { return XutFuncSetReturnType(f, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"get pointer out NULL", [=] { return XutFuncGetPtr(f, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        // Positions: 5 for readers, 7 for setters and creation
        {"create arg negative", [=] { return XutFuncCreateArg(g, -1, nullptr, "a", 1) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"create arg 1 of none", [=] { return XutFuncCreateArg(g, 1, nullptr, "a", 1) != FALSE; },
         X_ERR_VALUE_INVALID},
        {"create arg without name",
         [=] { return XutFuncCreateArg(g, 0, nullptr, nullptr, 1) != FALSE; }, X_ERR_NULL_POINTER},
        {"arg name -1", [=] { return XutFuncGetArgName(f, -1) != nullptr; }, X_ERR_VALUE_TOO_SMALL},
        {"arg name = count", [=] { return XutFuncGetArgName(f, 2) != nullptr; },
         X_ERR_VALUE_TOO_LARGE},
        {"arg type by pos -1", [&] { return XutFuncGetArgTypeByPos(f, -1, &t, &m) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"arg type by pos = count", [&] { return XutFuncGetArgTypeByPos(f, 2, &t, &m) != FALSE; },
         X_ERR_VALUE_TOO_LARGE},
        {"set by pos -1", [&] { return XutFuncSetArgValueByPos(f, -1, &v, nullptr) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"set by pos = count", [&] { return XutFuncSetArgValueByPos(f, 2, &v, nullptr) != FALSE; },
         X_ERR_VALUE_INVALID},
        {"set by pos beyond", [&] { return XutFuncSetArgValueByPos(f, 9, &v, nullptr) != FALSE; },
         X_ERR_VALUE_INVALID},
        {"set by pos without value",
         [&] { return XutFuncSetArgValueByPos(f, 0, nullptr, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"unknown by pos -1", [=] { return XutFuncSetArgValueByPosToUnknown(f, -1, 9) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"unknown by pos = count",
         [=] { return XutFuncSetArgValueByPosToUnknown(f, 2, 9) != FALSE; }, X_ERR_VALUE_INVALID},
        {"reset by pos -1", [=] { return XutFuncResetArgErrorByPos(f, -1) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"reset by pos = count", [=] { return XutFuncResetArgErrorByPos(f, 2) != FALSE; },
         X_ERR_VALUE_TOO_LARGE},
        {"value by pos -1", [&] { return XutFuncGetArgValueByPos(f, -1, &v) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"value by pos = count", [&] { return XutFuncGetArgValueByPos(f, 2, &v) != FALSE; },
         X_ERR_VALUE_TOO_LARGE},
        {"value by pos without destination",
         [=] { return XutFuncGetArgValueByPos(f, 0, nullptr) != FALSE; }, X_ERR_NULL_POINTER},
        // Names: exact and case-sensitive
        {"arg type unknown name", [&] { return XutFuncGetArgType(f, "A", &t, &m) != FALSE; },
         X_ERR_NOT_FOUND},
        {"arg type without mask", [&] { return XutFuncGetArgType(f, "a", &t, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"set unknown name", [&] { return XutFuncSetArgValue(f, "zz", &v, nullptr) != FALSE; },
         X_ERR_NOT_FOUND},
        {"set without value", [&] { return XutFuncSetArgValue(f, "a", nullptr, nullptr) != FALSE; },
         X_ERR_NULL_POINTER},
        {"reset unknown name", [=] { return XutFuncResetArgError(f, "zz") != FALSE; },
         X_ERR_NOT_FOUND},
        {"value unknown name", [&] { return XutFuncGetArgValue(f, "zz", &v) != FALSE; },
         X_ERR_NOT_FOUND},
        // Variable arguments
        {"second var arg", [=] { return XutFuncCreateVarArg(f, nullptr, "more", 1) != FALSE; },
         X_ERR_ALREADY_EXISTS},
        {"var arg NULL name", [=] { return XutFuncCreateVarArg(g, nullptr, nullptr, 1) != FALSE; },
         X_ERR_NULL_POINTER},
        {"var arg empty name", [=] { return XutFuncCreateVarArg(g, nullptr, "", 1) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"append without list", [&] { return XutFuncAppendVarArgValue(g, &v, int_type_) != FALSE; },
         X_ERR_NULL_POINTER},
        {"unknown without list", [=] { return XutFuncAppendVarArgUnknown(g, 9) != FALSE; },
         X_ERR_NULL_POINTER},
        {"count without list", [&] { return XutFuncGetVarArgCount(g, &index) != FALSE; },
         X_ERR_NULL_POINTER},
        {"reset without list", [=] { return XutFuncResetVarArgValues(g) != FALSE; },
         X_ERR_NULL_POINTER},
        {"type without list", [&] { return XutFuncGetVarArgType(g, 0, &t, &s, &m) != FALSE; },
         X_ERR_NULL_POINTER},
        {"name without list", [&] { return XutFuncGetVarArgName(g, &s) != FALSE; },
         X_ERR_NULL_POINTER},
        {"value without list", [&] { return XutFuncGetVarArgValue(g, 0, &v) != FALSE; },
         X_ERR_NULL_POINTER},
        {"append without value",
         [&] { return XutFuncAppendVarArgValue(f, nullptr, int_type_) != FALSE; },
         X_ERR_NULL_POINTER},
        {"var type -1", [&] { return XutFuncGetVarArgType(f, -1, &t, &s, &m) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"var type = count", [&] { return XutFuncGetVarArgType(f, 0, &t, &s, &m) != FALSE; },
         X_ERR_VALUE_TOO_LARGE},
        {"var value -1", [&] { return XutFuncGetVarArgValue(f, -1, &v) != FALSE; },
         X_ERR_VALUE_TOO_SMALL},
        {"var value = count", [&] { return XutFuncGetVarArgValue(f, 0, &v) != FALSE; },
         X_ERR_VALUE_TOO_LARGE},
        {"return without return type", [=] { return XutFuncReturnUnknown(f) != FALSE; },
         X_ERR_NULL_POINTER},
        // Traversals
        {"traverse unknown name",
         [] {
             // The name is unknown, so the visitor must not run. It returns 1 so that a wrong call
             // would show up as a success.
             return XutFuncTraverse(
                        "nope", [](XutFunc, X_PTR) -> X_INT4 { return 1; }, nullptr) != 0;
         },
         X_ERR_NOT_FOUND},
        {"traverse without function", [] { return XutFuncTraverse("f", nullptr, nullptr) != 0; },
         X_ERR_NULL_POINTER},
        {"traverse all without function", [] { return XutFuncTraverseAll(nullptr, nullptr) != 0; },
         X_ERR_NULL_POINTER},
        {"destroy all unknown", [] { return XutFuncDestroyAll("nope") != FALSE; }, X_ERR_NOT_FOUND},
    });

    // The count arrives twice, as the result and through the pointer. It is 2, so the variable
    // argument is not included and none of the failed creations above has added anything.
    EXPECT_EQ(XutFuncGetArgCount(f, &index), 2);
    EXPECT_EQ(index, 2);
    EXPECT_STREQ(XutFuncGetArgName(f, 1), "b");
    EXPECT_TRUE(XutFuncGetName(h1, &s));
    EXPECT_STREQ(s, "H");
    EXPECT_TRUE(XutFuncGetPtr(f, &p));
    EXPECT_EQ(p, kFn);
}

// Values by name and by position, unknown values and their error numbers, the resets.
TEST_F(UserFunc, ArgumentValues) {
    // Two arguments for the two ways a type is found: a has a declared type, and b has none and
    // depends on the type given with the value. The different masks show which argument a delivery
    // came from.
    XutFunc f = XutFuncCreate("f", kFn, nullptr);
    ASSERT_TRUE(XutFuncCreateArg(f, 0, int_type_, "a", 0x11));
    ASSERT_TRUE(XutFuncCreateArg(f, 1, nullptr, "b", 0x22));
    XutType t = nullptr;
    X_UINT4 m = 0;
    int value = 41, out = 0;
    const char *text = nullptr;

    // Before a value: the declared type, and no value delivered.
    EXPECT_TRUE(XutFuncGetArgType(f, "a", &t, &m));
    EXPECT_EQ(t, int_type_);
    EXPECT_EQ(m, 0x11u);
    // Fetching an argument that was never set succeeds without calling the type's assign function.
    // A caller can't tell from the result whether out was filled.
    EXPECT_TRUE(XutFuncGetArgValue(f, "a", &out));
    EXPECT_EQ(assigns, 0);

    // By name, the declared type when none is given.
    EXPECT_TRUE(XutFuncSetArgValue(f, "a", &value, nullptr));
    EXPECT_TRUE(XutFuncGetArgValue(f, "a", &out));
    EXPECT_EQ(out, 41);
    // The assign function received the mask from the creation of a, not one belonging to the
    // value.
    EXPECT_EQ(last_mask, 0x11u);
    // No type at all: nothing stored by name.
    XutErrNumSet(X_ERR_NONE);
    // b has no declared type and the call gives none, so the library couldn't know how to deliver
    // the value later.
    EXPECT_FALSE(XutFuncSetArgValue(f, "b", &value, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
    EXPECT_TRUE(XutFuncGetArgTypeByPos(f, 1, &t, &m));
    EXPECT_EQ(t, nullptr);
    // By position, with the value's own type.
    char word[] = "word";
    // The array is passed as the value itself, as AssignStr expects, and the type given here makes
    // up for the missing declaration.
    EXPECT_TRUE(XutFuncSetArgValueByPos(f, 1, word, str_type_));
    EXPECT_TRUE(XutFuncGetArgValueByPos(f, 1, &text));
    EXPECT_STREQ(text, "word");
    EXPECT_EQ(last_mask, 0x22u);
    EXPECT_TRUE(XutFuncGetArgType(f, "b", &t, &m));
    // Once a value is set, the type reported is that of the value; before, it was NULL for this
    // argument.
    EXPECT_EQ(t, str_type_);
    // By position without any type the value is stored and 14 set; it cannot be delivered.
    XutErrNumSet(X_ERR_NONE);
    // The position variant differs from the one by name: it fails with the same error but replaces
    // the value word all the same. The next fetch therefore fails instead of giving the old text.
    EXPECT_FALSE(XutFuncSetArgValueByPos(f, 1, &value, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
    EXPECT_FALSE(XutFuncGetArgValueByPos(f, 1, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);

    // An unknown value with error 12: by position its types still come, by name not.
    ASSERT_TRUE(XutFuncSetArgValueByPosToUnknown(f, 0, X_ERR_VALUE_UNKNOWN));
    // Only this error number is let through by position. The same question by name fails below, so
    // the two forms can't be exchanged freely.
    EXPECT_TRUE(XutFuncGetArgTypeByPos(f, 0, &t, &m));
    EXPECT_EQ(t, int_type_);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutFuncGetArgType(f, "a", &t, &m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    out = 0;
    EXPECT_FALSE(XutFuncGetArgValue(f, "a", &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    // A failed fetch must leave the destination alone, and out was set to 0 just before to show
    // it.
    EXPECT_EQ(out, 0);
    // Any other error number fails by position too.
    ASSERT_TRUE(XutFuncSetArgValueByPosToUnknown(f, 0, X_ERR_TIMEOUT));
    EXPECT_FALSE(XutFuncGetArgTypeByPos(f, 0, &t, &m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_FALSE(XutFuncGetArgValueByPos(f, 0, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    // Reset: no value and no error, so nothing is delivered and the call succeeds.
    EXPECT_TRUE(XutFuncResetArgErrorByPos(f, 0));
    EXPECT_TRUE(XutFuncGetArgType(f, "a", &t, &m));
    // Counting starts afresh, because the earlier deliveries in this test have already raised the
    // number.
    assigns = 0;
    EXPECT_TRUE(XutFuncGetArgValue(f, "a", &out));
    EXPECT_EQ(assigns, 0);
    // Setting a value clears the error.
    ASSERT_TRUE(XutFuncSetArgValueByPosToUnknown(f, 0, X_ERR_TIMEOUT));
    EXPECT_TRUE(XutFuncSetArgValue(f, "a", &value, nullptr));
    // Asking for the type fails as long as an error is pending, so its success is the proof that
    // setting the value removed the error. The same question checks the reset by name below.
    EXPECT_TRUE(XutFuncGetArgType(f, "a", &t, &m));
    ASSERT_TRUE(XutFuncSetArgValueByPosToUnknown(f, 0, X_ERR_TIMEOUT));
    EXPECT_TRUE(XutFuncResetArgError(f, "a"));
    EXPECT_TRUE(XutFuncGetArgType(f, "a", &t, &m));
}

TEST_F(UserFunc, VariableArgumentValues) {
    XutFunc f = XutFuncCreate("f", kFn, nullptr);
    // f declares a type for its tail and g doesn't, so a value appended without a type is accepted
    // by the first and refused by the second.
    ASSERT_TRUE(XutFuncCreateVarArg(f, int_type_, "rest", 0x30));
    XutFunc g = XutFuncCreate("g", kFn, nullptr);
    ASSERT_TRUE(XutFuncCreateVarArg(g, nullptr, "any", 0x1));
    int one = 1;
    char two[] = "two";
    EXPECT_TRUE(XutFuncAppendVarArgValue(f, &one, nullptr)); // the tail's type
    // The tail's type is only a default: a value may bring another type, and one list can mix
    // both.
    EXPECT_TRUE(XutFuncAppendVarArgValue(f, two, str_type_));
    EXPECT_TRUE(XutFuncAppendVarArgUnknown(f, 0));
    EXPECT_TRUE(XutFuncAppendVarArgUnknown(f, X_ERR_TIMEOUT));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutFuncAppendVarArgValue(g, &one, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);

    X_INT4 count = 0;
    EXPECT_TRUE(XutFuncGetVarArgCount(f, &count));
    // Two values and two unknowns. An unknown takes up a position like a value does, so the
    // positions of later values don't shift.
    EXPECT_EQ(count, 4);
    XutType t = nullptr;
    X_CONST_STR name = nullptr;
    X_UINT4 m = 0;
    // The type belongs to the single value, while the name and the mask are those of the whole
    // tail.
    EXPECT_TRUE(XutFuncGetVarArgType(f, 1, &t, &name, &m));
    EXPECT_EQ(t, str_type_);
    EXPECT_STREQ(name, "rest");
    EXPECT_EQ(m, 0x30u);
    int out = 0;
    const char *text = nullptr;
    EXPECT_TRUE(XutFuncGetVarArgValue(f, 0, &out));
    EXPECT_EQ(out, 1);
    EXPECT_EQ(last_mask, 0x30u);
    EXPECT_TRUE(XutFuncGetVarArgValue(f, 1, &text));
    EXPECT_STREQ(text, "two");
    // Unknowns carry their error number, 7 when 0 was given.
    EXPECT_FALSE(XutFuncGetVarArgType(f, 2, &t, &name, &m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XutFuncGetVarArgValue(f, 3, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    // Position 4 equals the count and lies just past the end. That is a different error from the
    // one an unknown at a valid position carries.
    EXPECT_FALSE(XutFuncGetVarArgValue(f, 4, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);

    EXPECT_TRUE(XutFuncGetVarArgName(f, &name));
    EXPECT_STREQ(name, "rest");
    // Empties the list but keeps its declaration, which is why the count below succeeds with 0
    // instead of failing as it does for a function without variable arguments.
    EXPECT_TRUE(XutFuncResetVarArgValues(f));
    EXPECT_TRUE(XutFuncGetVarArgCount(f, &count));
    EXPECT_EQ(count, 0);
}

TEST_F(UserFunc, ReturnValues) {
    XutFunc f = XutFuncCreate("f", kFn, nullptr);
    int argument = 0, result = 3;
    // The return function and its argument are set on the type, not on f. They hold for each
    // function returning this type and stay set after the test.
    ASSERT_TRUE(XutTypeSetReturnFunc(int_type_, RecordReturn, &argument));
    XutErrNumSet(X_ERR_NONE);
    // f has no return type yet, so there is no return function to pass the result to.
    EXPECT_FALSE(XutFuncReturnValue(f, &result));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XutFuncSetReturnType(f, int_type_));
    XutType t = nullptr;
    EXPECT_TRUE(XutFuncGetReturnType(f, &t));
    EXPECT_EQ(t, int_type_);
    // A NULL value is refused here. An unknown result has its own call, XutFuncReturnUnknown,
    // which hands NULL to the return function on purpose.
    EXPECT_FALSE(XutFuncReturnValue(f, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_TRUE(XutFuncReturnValue(f, &result));
    EXPECT_TRUE(XutFuncReturnUnknown(f));
    // Only the two calls that succeeded were recorded; the refused ones must not have reached the
    // return function.
    ASSERT_EQ(returns.size(), 2u);
    EXPECT_EQ(returns[0].type, int_type_);
    EXPECT_EQ(returns[0].argument, &argument);
    EXPECT_EQ(returns[0].value, &result);
    EXPECT_EQ(returns[1].value, nullptr);
    // A return type without return function.
    ASSERT_TRUE(XutFuncSetReturnType(f, str_type_));
    // The string type was never given a return function, so setting a return type alone isn't
    // enough to return a value.
    EXPECT_FALSE(XutFuncReturnValue(f, &result));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST_F(UserFunc, OverloadChoice) {
    std::vector<XutFunc> op;
    for (int i = 0; i < 5; i++)
        op.push_back(XutFuncCreate("op", kFn, nullptr));
    // Instances 0 and 1 both start with an int, but with masks 0x1 and 0x2. They differ in their
    // number of arguments too, and a call must fit in number, types and masks.
    ASSERT_TRUE(XutFuncCreateArg(op[0], 0, int_type_, "x", 0x1));
    ASSERT_TRUE(XutFuncCreateArg(op[1], 0, int_type_, "x", 0x2));
    ASSERT_TRUE(XutFuncCreateArg(op[1], 1, str_type_, "y", 0x1));
    // An argument without a type accepts whatever comes and its mask isn't compared. The tail of
    // this instance, however, takes ints sharing the bit 0x4 only.
    ASSERT_TRUE(XutFuncCreateArg(op[2], 0, nullptr, "any", 0x1));
    ASSERT_TRUE(XutFuncCreateVarArg(op[2], int_type_, "ints", 0x4));
    // op[3]: no arguments at all
    ASSERT_TRUE(XutFuncCreateArg(op[4], 0, str_type_, "s", 0x1));
    // A tail without a type takes values of either type, and its mask of 0x0, which could share a
    // bit with nothing, doesn't matter.
    ASSERT_TRUE(XutFuncCreateVarArg(op[4], nullptr, "anything", 0x0));
    const XutType I = int_type_, S = str_type_;
    struct Case {
        const char *what;
        std::vector<XutType> types;
        // One mask for each type. It fits when it has a bit in common with the argument's mask:
        // 0x3 and 0x1 share bit 0x1, while 0x2 and 0x1 share none.
        std::vector<X_UINT4> masks;
        // Worked example: a str with mask 0x1 and an int with 0x8 pass instance 2 by, since 0x8
        // and 0x4 share nothing, and fit instance 4, whose str shares 0x1 and whose tail takes
        // anything. The same types with 0x8 and 0x4 fit instance 2 instead.
        int expected; // index into op, or -1 for error 8
    } cases[] = {
        {"one int sharing a bit", {I}, {0x3}, 0},
        {"one int sharing none", {I}, {0x2}, -1},
        {"int and str", {I, S}, {0x2, 0x1}, 1},
        {"int and str, str mask sharing none", {I, S}, {0x2, 0x2}, -1},
        {"any then an int", {S, I}, {0x8, 0x4}, 2},
        {"any then two ints", {S, I, I}, {0x8, 0x4, 0xC}, 2},
        {"var int mask sharing none", {S, I}, {0x1, 0x8}, 4},
        {"NULL var type takes any", {S, S, I}, {0x1, 0x0, 0x0}, 4},
        {"fixed plus var needs more than the fixed", {S}, {0x1}, -1},
        {"too many for fixed only", {I, S, S}, {0x2, 0x1, 0x1}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        // The name is given in capitals to show that case doesn't matter here either. The casts
        // are needed because the function takes its arrays as non-const.
        XutFunc found = XutFuncMatchArgTypes("OP", const_cast<XutType *>(c.types.data()),
                                             const_cast<X_UINT4 *>(c.masks.data()),
                                             static_cast<X_INT4>(c.types.size()));
        if (c.expected < 0) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
        } else {
            EXPECT_EQ(found, op[static_cast<size_t>(c.expected)]);
        }
    }
    // The second type is NULL and comes into play only in the row with count 2. An argument of a
    // call must have a type, even where the declared one may be missing.
    XutType types[2] = {I, nullptr};
    X_UINT4 masks[2] = {1, 1};
    // A call without arguments is written as count 0 with both arrays NULL, and finds the instance
    // that has none. Count 0 together with arrays is taken as a mistake.
    RunTable({
        {"count 0, NULL arrays",
         [&] { return XutFuncMatchArgTypes("op", nullptr, nullptr, 0) == op[3]; }, X_ERR_NONE},
        {"count 0 with arrays",
         [&] { return XutFuncMatchArgTypes("op", types, masks, 0) != nullptr; },
         X_ERR_VALUE_TOO_SMALL},
        {"negative count", [&] { return XutFuncMatchArgTypes("op", types, masks, -1) != nullptr; },
         X_ERR_VALUE_TOO_SMALL},
        {"no types", [&] { return XutFuncMatchArgTypes("op", nullptr, masks, 1) != nullptr; },
         X_ERR_NULL_POINTER},
        {"no masks", [&] { return XutFuncMatchArgTypes("op", types, nullptr, 1) != nullptr; },
         X_ERR_NULL_POINTER},
        {"no name", [&] { return XutFuncMatchArgTypes(nullptr, types, masks, 1) != nullptr; },
         X_ERR_NULL_POINTER},
        {"a NULL type", [&] { return XutFuncMatchArgTypes("op", types, masks, 2) != nullptr; },
         X_ERR_NOT_FOUND},
        {"unknown name", [&] { return XutFuncMatchArgTypes("nope", types, masks, 1) != nullptr; },
         X_ERR_NOT_FOUND},
    });
    // Invalid instances are skipped.
    XutFunc doomed = op[3];
    ASSERT_TRUE(XutFuncDestroy(&doomed));
    // Instance 3 was the only one without arguments. Its neighbours with a tail are no substitute,
    // because a tail needs at least one value.
    EXPECT_EQ(XutFuncMatchArgTypes("op", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    doomed = op[2];
    ASSERT_TRUE(XutFuncDestroy(&doomed));
    XutType two[2] = {S, I};
    X_UINT4 two_masks[2] = {0x1, 0x4};
    // This call fits both instance 2 and instance 4: the int shares 0x4 with the one's tail, and
    // the other's takes anything. With instance 2 invalid, the search has to go on to the last.
    EXPECT_EQ(XutFuncMatchArgTypes("op", two, two_masks, 2), op[4]);
}

// Destroying instances one by one, then the whole name; the traversals skip what is
// invalid. Run under AddressSanitizer this also shows every record freed once.
TEST_F(UserFunc, DestroyAndTraverse) {
    XutFunc d0 = XutFuncCreate("d", kFn, nullptr);
    XutFunc d1 = XutFuncCreate("d", kFn, nullptr);
    XutFunc d2 = XutFuncCreate("d", kFn, nullptr);
    // A second name, so that the traversal over all names has more than one to report.
    XutFuncCreate("g", kFn, nullptr);
    for (XutFunc f : {d0, d1, d2}) {
        ASSERT_TRUE(XutFuncCreateArg(f, 0, int_type_, "a", 1));
        ASSERT_TRUE(XutFuncCreateVarArg(f, int_type_, "rest", 1));
        // The value is never fetched again, so a local that ends with each pass is enough. What
        // counts is that each function owns arguments, a tail and appended entries that have to be
        // released.
        int dummy = 0;
        ASSERT_TRUE(XutFuncAppendVarArgValue(f, &dummy, nullptr));
        ASSERT_TRUE(XutFuncAppendVarArgUnknown(f, 0));
    }
    XutErrNumSet(X_ERR_NONE);
    // Three instances have the indexes 0 to 2. An index past them is an invalid value, unlike the
    // index of a destroyed instance, which is reported as not found.
    EXPECT_EQ(XutFuncLookup("d", 3), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);

    XutFunc variable = d0;
    ASSERT_TRUE(XutFuncDestroy(&variable));
    EXPECT_EQ(variable, d0); // others remain: only invalid
    EXPECT_EQ(XutFuncLookup("d", 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // Destroying an instance doesn't renumber the others, so an index stays good as long as its
    // name exists.
    EXPECT_EQ(XutFuncLookup("d", 1), d1);

    std::vector<XutFunc> seen;
    // Gathers the handles in the order of the visits, which lets the test check the order of the
    // instances as well as the skipping.
    auto collect = [](XutFunc f, X_PTR arg) -> X_INT4 {
        static_cast<std::vector<XutFunc> *>(arg)->push_back(f);
        return 0;
    };
    EXPECT_EQ(XutFuncTraverse("D", collect, &seen), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_EQ(seen, (std::vector<XutFunc>{d1, d2}));
    // Stops at the first valid instance, and its result is handed through unchanged.
    auto stop = [](XutFunc, X_PTR) -> X_INT4 { return 7; };
    EXPECT_EQ(XutFuncTraverse("d", stop, nullptr), 7);

    std::vector<std::string> names;
    // The traversal over all functions calls its visitor once per name, not per instance, and
    // gives it no handle.
    auto collect_names = [](X_CONST_STR name, X_PTR arg) -> X_INT4 {
        static_cast<std::vector<std::string> *>(arg)->push_back(name);
        return 0;
    };
    EXPECT_EQ(XutFuncTraverseAll(collect_names, &names), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    // Sorted first, so that the test doesn't depend on the order in which the names are visited.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "g"}));

    variable = d1;
    ASSERT_TRUE(XutFuncDestroy(&variable));
    EXPECT_EQ(variable, d1);
    variable = d2; // the last valid one: the whole name goes
    ASSERT_TRUE(XutFuncDestroy(&variable));
    // With the last valid instance the records of the whole name are freed, including those that
    // were only marked invalid. The variable is cleared, and d0, d1 and d2 must not be used from
    // here on.
    EXPECT_EQ(variable, nullptr);
    EXPECT_EQ(XutFuncLookup("d", 1), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XutFuncDestroyAll("d"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // A name made again starts at index 0.
    XutFunc fresh = XutFuncCreate("d", kFn, nullptr);
    // Preset to -1, so the 0 expected below can only come from the call.
    X_INT4 index = -1;
    EXPECT_TRUE(XutFuncGetIndex(fresh, &index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(XutFuncDestroyAll("g"));
    names.clear();
    EXPECT_TRUE(XutFuncDestroyAll("d"));
    // A traversal of an empty registry ends normally. That it finds no name at all also relies on
    // the earlier tests having removed theirs in TearDown.
    EXPECT_EQ(XutFuncTraverseAll(collect_names, &names), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_TRUE(names.empty());
}

TEST_F(UserFunc, DumpOfTheRegistry) {
    // Three instances cover the forms of the dump: one destroyed, one with a return type and fixed
    // arguments, and one with variable arguments and no return type.
    XutFunc f0 = XutFuncCreate("f", kFn, nullptr);
    XutFunc f1 = XutFuncCreate("f", kFn, nullptr);
    XutFunc f2 = XutFuncCreate("f", kFn, nullptr);
    ASSERT_TRUE(XutFuncSetReturnType(f1, int_type_));
    ASSERT_TRUE(XutFuncCreateArg(f1, 0, int_type_, "count", 1));
    ASSERT_TRUE(XutFuncCreateArg(f1, 1, nullptr, "what", 1));
    char text[] = "t";
    // The argument was declared without a type, so the test_str expected in the dump comes from
    // this value. The argument free gets no value and is shown with (null).
    ASSERT_TRUE(XutFuncSetArgValue(f1, "what", text, str_type_));
    ASSERT_TRUE(XutFuncCreateArg(f2, 0, nullptr, "free", 1));
    ASSERT_TRUE(XutFuncCreateVarArg(f2, nullptr, "rest", 1));
    int v = 0;
    ASSERT_TRUE(XutFuncAppendVarArgValue(f2, &v, int_type_));
    ASSERT_TRUE(XutFuncAppendVarArgUnknown(f2, X_ERR_TIMEOUT));
    // Destroyed last, when the others exist, so the instance is only marked invalid and still
    // appears in the dump, with its index 0 but without details.
    XutFunc doomed = f0;
    ASSERT_TRUE(XutFuncDestroy(&doomed));
    // The capture starts after the setup, so only the text of the dump is compared, to the last
    // line end.
    plex::test::OutputCapture out;
    EXPECT_TRUE(XutDumpFuncName());
    // The whole text is compared, so a function left over from another test would break this one.
    // An appended value shows error number 0, and the unknown shows the number it was given,
    // without a type.
    EXPECT_EQ(out.text(), "\n**** Executing XutDumpFuncName ****\n"
                          "\nFunction name in X_USER_FUNC_MGR: f\n"
                          "\tVALID FLAG SET TO FALSE FOR - Instance no. 0:\n"
                          "\tInstance no. 1: - Function name: f\tReturn type name: test_int\n"
                          "\t\tFor fixed arguments: Pos. 0: - Name: count - Type name: test_int\n"
                          "\t\tFor fixed arguments: Pos. 1: - Name: what - Type name: test_str\n"
                          "\tInstance no. 2: - Function name: f\tNo return type.\n"
                          "\t\tFor fixed arguments: Pos. 0: - Name: free - Type name: (null)\n"
                          "\t\tFor varargs: pos. 0: - current_type: test_int - arg_err_num: 0\n"
                          "\t\tFor varargs: pos. 1: - current_type: (null) - arg_err_num: 9\n"
                          "\n\n");
}

TEST(MatchPattern, Table) {
    // A pattern is either plain text, to be equal to the whole text, or a prefix, a name between
    // two question marks and a suffix. What the text holds between prefix and suffix is the
    // output; the name itself isn't compared.
    struct Case {
        const char *pattern;
        const char *text;
        X_BOOL result;
        const char *output; // what output holds afterwards ("untouched" when unchanged)
        // Set for a single row, in which the text repeats the question marks of the pattern and so
        // agrees with it to the end. The match is then refused and a message is printed.
        bool warns;
    } cases[] = {
        {"abc", "abc", TRUE, "untouched", false},
        {"abc", "abd", FALSE, "untouched", false},
        {"abc", "ab", FALSE, "untouched", false},
        {"abc?name?.def", "abc123.def", TRUE, "123", false},
        {"abc?x?", "abcdef", TRUE, "def", false},
        {"abc?x?", "abc", TRUE, "", false},
        {"abc?x?.def", "abc.def", TRUE, "", false},
        {"a?x?b", "a1b2b", TRUE, "1b2", false},
        {"abc?x?.def", "abc123.de", FALSE, "untouched", false},
        {"abc?x?.def", "abc.d", FALSE, "untouched", false},
        {"abc?x", "abc123", FALSE, "untouched", false},
        {"abc?x?", "abd123", FALSE, "untouched", false},
        {"ab?x?", "ab?x?", FALSE, "untouched", true},
    };
    // Worked example: abc?name?.def on abc123.def takes 3 characters as the prefix and 4 as the
    // suffix, which leaves 123. The suffix belongs to the end of the text, so a?x?b on a1b2b gives
    // 1b2 and doesn't stop at the first b.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        // The preset text tells an output left alone from one set to an empty string: a failed
        // match and a plain pattern don't write, while abc?x? on abc matches and writes an empty
        // text.
        char output[64] = "untouched";
        plex::test::OutputCapture out;
        EXPECT_EQ(XutMatchPattern(c.pattern, c.text, output), c.result);
        EXPECT_STREQ(output, c.output);
        // The message is searched for inside the captured text, whereas the other rows must print
        // nothing at all.
        if (c.warns)
            EXPECT_NE(out.text().find("XutMatchPattern(ab?x?, ab?x?) fell through while loop.\n"),
                      std::string::npos)
                << out.text();
        else
            EXPECT_EQ(out.text(), "");
    }
    char output[8];
    XutErrNumSet(X_ERR_NONE);
    // A NULL text is an error of the caller and sets the error number; it isn't treated as an
    // ordinary text that doesn't match.
    EXPECT_FALSE(XutMatchPattern("a?b?", nullptr, output));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
