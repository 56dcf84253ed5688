// Options: the change procedure over every type, texts, real-number formats, verify
// functions, change-callback copies and named tables.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config/option.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

namespace {

// What a change callback saw.
struct Seen {
    std::vector<std::string> calls; // "own" or "global"
    // Written by OwnCb alone, so after a change it shows what the option's own callback got last,
    // even when GlobalCb ran after it. A null value means the option became unknown.
    X_PTR value = nullptr;
    X_PTR cb_word = nullptr;
};

// The first word is ignored; the second carries the change data and the third is the Seen passed
// at registration. That Seen must stay alive for as long as the option can still change.
void OwnCb(X_PTR, X_PTR call_data, X_PTR arg) {
    auto *seen = static_cast<Seen *>(arg);
    auto *data = static_cast<XutOptionChangeData *>(call_data);
    seen->calls.push_back("own");
    seen->value = data->value;
    seen->cb_word = data->cb;
}

// Registered without an option, so it also hears changes to options the library made. The "t_"
// filter keeps those out of the recorded order, which the tests compare exactly.
void GlobalCb(X_PTR option, X_PTR, X_PTR arg) {
    auto *seen = static_cast<Seen *>(arg);
    if (std::strncmp(XutOptionGetName(static_cast<XutOption>(option)), "t_", 2) == 0)
        seen->calls.push_back("global");
}

struct VerifyRecord {
    int calls = 0;
    // Starts at -1 so that a test can tell "never called" from a call that found the error number
    // at 0.
    X_INT4 err_at_call = -1;
    X_BOOL accept = TRUE;
    X_INT4 own_err = 0; // set by the function when refusing, 0 for none
};

// Notes the error number before it may set one of its own; the other order would record its own
// number. With accept FALSE and own_err 0 it refuses in silence, which leaves the number for the
// caller to fill in.
X_BOOL RecordingVerify(XutOption, X_PTR, X_PTR arg) {
    auto *rec = static_cast<VerifyRecord *>(arg);
    ++rec->calls;
    rec->err_at_call = XutErrNumGet();
    if (!rec->accept && rec->own_err != 0)
        XutErrNumSet(rec->own_err);
    return rec->accept;
}

// One way of setting a value of each type, and how to read it back as text.
struct TypeCase {
    // The setters are plain function pointers, so the lambdas in the table may not capture
    // anything. The two texts are what XutOptionValToStr must give after set_a and set_b, and they
    // differ so that a kept old value can be told from a new one.
    const char *name;
    X_INT4 type;
    X_BOOL (*set_a)(XutOption);
    X_BOOL (*set_b)(XutOption);
    const char *text_a;
    const char *text_b;
};

// Built from the tail up, because a node needs the address of its successor: two_a is the head and
// leads to two_b, which reads back as "a, b".
XutStrListNode two_b{nullptr, const_cast<X_STR>("b")};
XutStrListNode two_a{&two_b, const_cast<X_STR>("a")};
XutStrListNode one_c{nullptr, const_cast<X_STR>("c")};

// The enum rows add no legal values first, and any text is then accepted. Setting "" is still a
// known value, written as a pair of quotes and not as UNKNOWN. String values are quoted one by
// one, enum values are not.
const TypeCase kTypes[] = {
    {"t_bool", X_OPTION_BOOLEAN, [](XutOption opt) { return XutOptionSetBool(opt, 1); },
     [](XutOption opt) { return XutOptionSetBool(opt, 0); }, "TRUE", "FALSE"},
    {"t_enum", X_OPTION_ENUM, [](XutOption opt) { return XutOptionSetEnum(opt, "Red"); },
     [](XutOption opt) { return XutOptionSetEnum(opt, "green"); }, "Red", "green"},
    {"t_num", X_OPTION_NUMERIC, [](XutOption opt) { return XutOptionSetNum(opt, 2.5); },
     [](XutOption opt) { return XutOptionSetNum(opt, -7); }, "2.5", "-7"},
    {"t_str", X_OPTION_STRING, [](XutOption opt) { return XutOptionSetStr(opt, "x y"); },
     [](XutOption opt) { return XutOptionSetStr(opt, ""); }, "\"x y\"", "\"\""},
    {"t_enum_list", X_OPTION_ENUM_LIST,
     [](XutOption opt) { return XutOptionSetEnumList(opt, &two_a); },
     [](XutOption opt) { return XutOptionSetEnumList(opt, &one_c); }, "a, b", "c"},
    {"t_str_list", X_OPTION_STRING_LIST,
     [](XutOption opt) { return XutOptionSetStrList(opt, &two_a); },
     [](XutOption opt) { return XutOptionSetStrList(opt, &one_c); }, "\"a\", \"b\"", "\"c\""},
};

// The std::string return makes the EXPECT_EQ calls compare characters; two C strings would be
// compared by address.
std::string Text(XutOption o) {
    return XutOptionValToStr(o);
}

// Takes each type through one sequence: set value A, have value B refused in several ways, then
// accept B, then go to unknown. After each refusal by the verify function the text must still be
// A's.
TEST(OptionChange, RefusalsKeepTheOldValueAndCallNothing) {
    for (const TypeCase &c : kTypes) {
        SCOPED_TRACE(c.name);
        XutOption o = XutOptionCreate(c.name, c.type);
        ASSERT_NE(o, nullptr);
        Seen seen;
        ASSERT_NE(XutOptionChangeCbCreate(o, OwnCb, &seen), nullptr);
        ASSERT_TRUE(c.set_a(o));
        EXPECT_EQ(Text(o), c.text_a);
        // Setting value A already ran the callback once. Clearing here lets the later checks read
        // the list as "nothing yet" and then "exactly one".
        seen.calls.clear();

        // Read-only refuses before the verify function runs.
        VerifyRecord rec;
        // Attached after set_a, so that first change is not counted in rec.calls.
        XutOptionSetVerifyFunc(o, RecordingVerify, &rec);
        XutOptionSetReadOnly(o, 1);
        EXPECT_FALSE(c.set_b(o));
        EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
        EXPECT_EQ(rec.calls, 0);
        XutOptionSetReadOnly(o, 0);

        // A refusal of the function's own keeps its number; one without gives 17.
        struct Refusal {
            // With own 0 the function returns FALSE and sets no number, so the setter supplies 17.
            // With own 4 the number is already set and must survive.
            X_INT4 own, expected;
        } refusals[] = {{0, 17}, {4, 4}};
        for (const Refusal &r : refusals) {
            // The option holds the address of rec, so assigning to it changes how the attached
            // function answers without attaching it again. It also puts calls back to 0, which is
            // why 1 is expected in both rounds.
            rec = VerifyRecord{0, -1, FALSE, r.own};
            // A stale number on purpose: err_at_call must read 0, which shows that the setter
            // clears the error before it calls the verify function. Without that, 99 could pass
            // for the function's own reason.
            XutErrNumSet(99);
            EXPECT_FALSE(c.set_b(o));
            EXPECT_EQ(rec.calls, 1);
            EXPECT_EQ(rec.err_at_call, 0);
            EXPECT_EQ(XutErrNumGet(), r.expected);
            EXPECT_EQ(Text(o), c.text_a);
        }
        // Covers the read-only refusal and both verify refusals together, since nothing has
        // cleared the list in between.
        EXPECT_TRUE(seen.calls.empty());

        // A required option cannot become unknown.
        XutOptionSetRequired(o, 1);
        EXPECT_FALSE(XutOptionSetUnknown(o));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_REQUIRED);
        EXPECT_EQ(Text(o), c.text_a);
        XutOptionSetRequired(o, 0);

        // Accepted: the callback sees the stored value in the second word.
        rec = VerifyRecord{};
        EXPECT_TRUE(c.set_b(o));
        EXPECT_EQ(Text(o), c.text_b);
        ASSERT_EQ(seen.calls.size(), 1u);
        EXPECT_NE(seen.value, nullptr);
        X_INT4 known = 0;
        ASSERT_TRUE(XutOptionGetKnown(o, &known));
        EXPECT_EQ(known, 1);
        EXPECT_TRUE(XutOptionSetUnknown(o));
        // The callback ran again for the change to unknown, this time with a null value; before
        // that call the value was non-null.
        EXPECT_EQ(seen.value, nullptr);
        EXPECT_EQ(Text(o), "UNKNOWN");
        // The option holds the addresses of seen and rec, which end with this round of the loop,
        // so it has to go first.
        EXPECT_TRUE(XutOptionDestroy(o));
    }
}

// The option's own callback and one registered for no particular option are called in a single
// order set by priority, not one group after the other.
TEST(OptionChange, OwnAndGlobalCallbacksMergeByPriority) {
    XutOption o = XutOptionCreate("t_merge", X_OPTION_NUMERIC);
    Seen seen;
    XutCb own = XutOptionChangeCbCreate(o, OwnCb, &seen);
    XutCb global = XutOptionChangeCbCreate(nullptr, GlobalCb, &seen);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(XutOptionChangeCbLookup(o, OwnCb, &seen), own);
    EXPECT_EQ(XutOptionChangeCbLookup(nullptr, GlobalCb, &seen), global);

    // The higher number runs first: 10 against 1 gives own then global, and swapping the numbers
    // swaps the calls. Running both orders rules out a result that only reflects the order of
    // creation.
    struct Order {
        X_INT2 own_priority, global_priority;
        std::vector<std::string> expected;
    } orders[] = {{10, 1, {"own", "global"}}, {1, 10, {"global", "own"}}};
    for (const Order &order : orders) {
        XutCbSetPriority(own, order.own_priority);
        XutCbSetPriority(global, order.global_priority);
        seen.calls.clear();
        // The second round stores 3.0 over 3.0 and still expects both callbacks, so setting an
        // equal value counts as a change.
        ASSERT_TRUE(XutOptionSetNum(o, 3.0));
        EXPECT_EQ(seen.calls, order.expected);
        // Read after the setter has returned, so the pointer the callback got must lead to the
        // stored number and not to a temporary.
        EXPECT_EQ(*static_cast<X_REAL8 *>(seen.value), 3.0);
        // The change data names the callback being run, by the same handle that the create call
        // returned.
        EXPECT_EQ(seen.cb_word, own);
    }
    // This callback is tied to no option and would go on firing for later changes with the address
    // of seen, which ends with this test.
    XutCbDestroy(global);
}

TEST(OptionAccess, GetterAndSetterErrors) {
    XutOption b = XutOptionCreate("t_b", X_OPTION_BOOLEAN);
    XutOption n = XutOptionCreate("t_n", X_OPTION_NUMERIC);
    XutOption e = XutOptionCreate("t_e", X_OPTION_ENUM);
    XutOption nl = XutOptionCreate("t_nl", X_OPTION_NUMERIC_LIST);
    // Legal values are compared without regard to case, so adding "RED" after "Red" is a duplicate
    // (6). The word "Unknown" is refused as a legal value (7), since that text stands for having
    // no value.
    ASSERT_TRUE(XutOptionLegValAdd(e, "Red"));
    ASSERT_TRUE(XutOptionLegValAdd(e, "green"));
    // Each case's error is checked right after its own call.
    struct Call {
        const char *what;
        // The three arguments are the boolean, the numeric and the enum option, in that order.
        // Each lambda names just the one it needs, because a function pointer cannot capture them.
        X_BOOL (*call)(XutOption, XutOption, XutOption);
        // The numbers fall into groups: 3 for a null argument, 6 for a duplicate, 7 for a value
        // outside the permitted set, 12 for a value that is unknown and 14 for an option of the
        // wrong type.
        X_INT4 err;
    } calls[] = {
        {"unknown num",
         [](XutOption, XutOption opt, XutOption) {
             X_REAL8 v;
             return XutOptionGetNum(opt, &v);
         },
         12},
        {"num of bool",
         [](XutOption opt, XutOption, XutOption) {
             X_REAL8 v;
             return XutOptionGetNum(opt, &v);
         },
         14},
        {"null out",
         [](XutOption, XutOption opt, XutOption) { return XutOptionGetNum(opt, nullptr); }, 3},
        {"illegal enum",
         [](XutOption, XutOption, XutOption opt) { return XutOptionSetEnum(opt, "blue"); }, 7},
        {"legal twice",
         [](XutOption, XutOption, XutOption opt) { return XutOptionLegValAdd(opt, "RED"); }, 6},
        {"legal unknown",
         [](XutOption, XutOption, XutOption opt) { return XutOptionLegValAdd(opt, "Unknown"); }, 7},
        {"bool of null",
         [](XutOption, XutOption, XutOption) {
             X_INT4 v;
             return XutOptionGetBool(nullptr, &v);
         },
         3},
        {"list of enum",
         [](XutOption, XutOption, XutOption opt) {
             XutStrListNode *v;
             return XutOptionGetStrList(opt, &v);
         },
         14},
        {"bool 2", [](XutOption opt, XutOption, XutOption) { return XutOptionSetBool(opt, 2); }, 7},
        {"legal on num",
         [](XutOption, XutOption opt, XutOption) { return XutOptionLegValAdd(opt, "x"); }, 14},
        {"flag 2",
         [](XutOption, XutOption opt, XutOption) { return XutOptionSetProtected(opt, 2); }, 7},
        {"str of enum",
         [](XutOption, XutOption, XutOption opt) {
             // An enum also holds text, yet the string getter refuses it: the type must match, not
             // just the form of the value.
             X_STR v;
             return XutOptionGetStr(opt, &v);
         },
         14},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. Otherwise two neighbouring cases with the same
        // number could pass without the second one setting anything.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call(b, n, e));
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
    // A legal value in another case is accepted and stored as given.
    ASSERT_TRUE(XutOptionSetEnum(e, "GREEN"));
    // Set to null first, so the string comparison can succeed only if the getter filled it in.
    X_STR s = nullptr;
    ASSERT_TRUE(XutOptionGetEnum(e, &s));
    EXPECT_STREQ(s, "GREEN");
    // A numeric list takes no value by name.
    X_REAL8 value = 1.0;
    EXPECT_EQ(XutOptionSet("t_nl", &value), nullptr);
    // Asks for type 5 only if the numeric list option was really created, so the check also uses
    // nl.
    EXPECT_STREQ(XutOptionTypeToStr(nl == nullptr ? 0 : 5), "numeric list");
    EXPECT_STREQ(XutOptionTypeToStr(9), "bad type");
}

TEST(OptionByName, SetGetAndUnset) {
    XutOption n = XutOptionCreate("t_by_name", X_OPTION_NUMERIC);
    XutOption s = XutOptionCreate("t_by_name_s", X_OPTION_STRING);
    ASSERT_NE(n, nullptr);
    // The by-value getter has no way to report failure apart from the error number: a numeric
    // option with no value yet reads as 0.0, the same as a stored zero.
    EXPECT_EQ(XutOptionGetNumValue("t_by_name"), 0.0);
    // Names are matched without regard to case, so the capitals reach the same option.
    EXPECT_TRUE(XutOptionSetNumValue("T_BY_NAME", 4.25));
    EXPECT_EQ(XutOptionGetNumValue("t_by_name"), 4.25);
    // The two refusals differ: here the option exists but is a string, while in the next call no
    // option has the name.
    EXPECT_FALSE(XutOptionSetNumValue("t_by_name_s", 1.0));
    EXPECT_FALSE(XutOptionSetNumValue("t_absent", 1.0));
    // Returns the address of the stored value, or null on failure. The later lookup must give the
    // same address, so the option hands out its own storage and not a new copy for each call.
    X_PTR stored = XutOptionSet("t_by_name_s", const_cast<char *>("abc"));
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(static_cast<char *>(stored), "abc");
    EXPECT_EQ(XutOptionGetValue("t_by_name_s"), stored);
    EXPECT_EQ(XutOptionGetValue("t_absent"), nullptr);
    EXPECT_EQ(XutOptionSet("t_absent", stored), nullptr);
    EXPECT_TRUE(XutOptionUnset("t_by_name_s"));
    // Null covers both an option without a value and a name that does not exist; the return value
    // alone does not tell them apart.
    EXPECT_EQ(XutOptionGetValue("t_by_name_s"), nullptr);
    EXPECT_FALSE(XutOptionUnset("t_absent"));
    (void)s;
}

// Three rules meet here. A dump of everything leaves out protected options and names that begin
// with an underscore, a dump of one protected option shows a placeholder, and reading the value
// directly still gives the real text.
TEST(OptionText, DumpsHideProtectedValues) {
    plex::test::OutputCapture out;
    XutOption secret = XutOptionCreate("t_secret", X_OPTION_STRING);
    XutOption plain = XutOptionCreate("t_plain", X_OPTION_NUMERIC);
    XutOption hidden = XutOptionCreate("_t_hidden", X_OPTION_BOOLEAN);
    ASSERT_TRUE(XutOptionSetStr(secret, "hunter2"));
    ASSERT_TRUE(XutOptionSetProtected(secret, 1));
    ASSERT_TRUE(XutOptionSetNum(plain, 12));
    ASSERT_TRUE(XutOptionSetBool(hidden, 1));
    X_INT4 flag = 0;
    ASSERT_TRUE(XutOptionGetProtected(secret, &flag));
    EXPECT_EQ(flag, 1);

    // A null name asks for the whole table. The protected option is missing altogether, name
    // included, and not just its value.
    XutOptionDump(nullptr, XutOut);
    std::string all = out.text();
    EXPECT_NE(all.find("t_plain 12\n"), std::string::npos);
    EXPECT_EQ(all.find("t_secret"), std::string::npos);
    EXPECT_EQ(all.find("_t_hidden"), std::string::npos);
    EXPECT_EQ(all.find("hunter2"), std::string::npos);

    out.clear();
    // The option is asked for in capitals but printed under its own spelling, while a name that is
    // not found is echoed as it was given.
    XutOptionDump("T_SECRET", XutOut);
    XutOptionDump("t_nothing", XutOut);
    EXPECT_EQ(out.text(), "t_secret <protected>\nNo option named <t_nothing>\n");
    // The getters and the exported text keep the value.
    EXPECT_EQ(std::string(XutOptionValToStr(secret)), "\"hunter2\"");

    out.clear();
    EXPECT_TRUE(XutOptionNamedDump("t_tab", "t_secret", XutOut));
    // Returns true although no such option exists; the only sign is the line of output.
    EXPECT_TRUE(XutOptionNamedDump("t_tab", "t_nothing", XutOut));
    // The protected mark holds in the named table too, and each name gets the table's name and a
    // slash in front.
    EXPECT_EQ(out.text(), "t_tab/t_secret <protected>\nNo option named <t_tab/t_nothing>\n");
    out.clear();
    EXPECT_TRUE(XutOptionNamedDump("t_tab", nullptr, XutOut));
    EXPECT_NE(out.text().find("t_tab/t_plain 12\n"), std::string::npos);
    EXPECT_EQ(out.text().find("hunter2"), std::string::npos);
}

// The exact count of 2 needs a table with no other option whose name begins with "t_"; one left by
// another test in the same process would break it.
TEST(OptionText, SortAndTraverseSeeEveryOption) {
    XutOptionCreate("t_zz", X_OPTION_BOOLEAN);
    XutOptionCreate("t_aa", X_OPTION_BOOLEAN);
    X_INT4 count = 0;
    XutOption *sorted = XutOptionSort(&count);
    ASSERT_NE(sorted, nullptr);
    int seen = 0;
    // Strictly less, not less or equal, so this checks the order and also that no name appears
    // twice. It starts at 1 because each step compares an entry with the one before it.
    for (X_INT4 i = 1; i < count; ++i)
        EXPECT_LT(std::strcmp(XutOptionGetName(sorted[i - 1]), XutOptionGetName(sorted[i])), 0);
    for (X_INT4 i = 0; i < count; ++i)
        seen += std::strncmp(XutOptionGetName(sorted[i]), "t_", 2) == 0;
    EXPECT_EQ(seen, 2);
    // The array belongs to the caller. Freeing it releases the list of handles, while the options
    // stay in the table, as the walk below relies on.
    XutFree(sorted);
    X_INT4 walked = 0;
    XutOptionTraverse(
        [](X_PTR, X_PTR, X_PTR arg) -> X_INT4 {
            ++*static_cast<X_INT4 *>(arg);
            // Returning 0 lets the walk go on; the final count matching the sorted array shows
            // that it was not cut short.
            return 0;
        },
        &walked);
    EXPECT_EQ(walked, count);
}

// ---- Real numbers

XutOption RealFormat() {
    // Looked up and not created: this option comes with the library's table, and its text steers
    // XutRealToStr.
    return XutOptionLookup("real_number_format");
}

// A plain format must be exactly one real-number conversion. The OVERRIDE: prefix, in either case,
// permits text around it but still just one conversion, so "%.3fx" is refused while
// "OVERRIDE:%8.2f s" passes.
TEST(RealFormat, AcceptedAndRefusedFormats) {
    XutOption fmt = RealFormat();
    ASSERT_NE(fmt, nullptr);
    struct Case {
        const char *format;
        bool ok;
        // For example "%-12.3le" yields "3.142e+00", nine characters, padded on the right with
        // three spaces to fill the width of 12.
        const char *text_of_pi; // RealToStr(3.14159) when accepted
    } cases[] = {
        {"%.10g", true, "3.14159"},
        {"%-12.3le", true, "3.142e+00   "},
        {"OVERRIDE:%8.2f s", true, "    3.14 s"},
        {"override:100%% %g", true, "100% 3.14159"},
        {"%+08.2f", true, "+0003.14"},
        {"%d", false, nullptr},
        {"%.3fx", false, nullptr},
        {"10g", false, nullptr},
        {"%", false, nullptr},
        {"%g%g", false, nullptr},
        {"OVERRIDE:no conversion", false, nullptr},
        {"OVERRIDE:%s %g", false, nullptr},
        {"OVERRIDE:%g %n", false, nullptr},
        {"OVERRIDE:%g %g", false, nullptr},
        {"%1000f", false, nullptr},
        {"%.1000f", false, nullptr},
        {"OVERRIDE:%1000f", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // A known starting point for each case: after a refusal the text must still be what "%g"
        // gives, six significant digits, or 3.14159.
        ASSERT_TRUE(XutOptionSetStr(fmt, "%g"));
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutOptionSetStr(fmt, c.format) != 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(XutRealToStr(3.14159)), c.text_of_pi);
        } else {
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
            EXPECT_EQ(std::string(XutRealToStr(3.14159)), "3.14159");
        }
    }
}

// Widths and precisions up to 999 are accepted as formats, so a result can be far longer than the
// buffer. It must then be cut at 255 characters and still end with a terminator.
TEST(RealFormat, ExtremesStayInsideTheBuffer) {
    XutOption fmt = RealFormat();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *format;
        double value;
        const char *starts;
        // 1e300 with "%f" needs 301 digits, a point and 6 decimals, 308 characters, and is cut to
        // 255. With "%999g" the value 1 sits behind 998 spaces, so the cut text holds spaces
        // alone.
        size_t length; // 0: not checked
    } cases[] = {
        {"%f", 1e300,
         "10000000000000000525047602552044202487044685811081591549158541155118024579889081957863713"
         "75080447864",
         255},
        {"%999.999f", -1e300, "-1000", 255},
        {"%999g", 1.0, "     ", 255},
        {"%g", std::nan(""), "nan", 0},
        {"%f", inf, "inf", 0},
        {"%E", -inf, "-INF", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(XutOptionSetStr(fmt, c.format));
        std::string text = XutRealToStr(c.value);
        // Compares the beginning of the text with the whole of starts, so a text shorter than
        // starts counts as a mismatch and not as a match of the part that exists.
        EXPECT_EQ(text.compare(
                      0, std::strlen(c.starts) < text.size() ? std::strlen(c.starts) : text.size(),
                      c.starts),
                  0)
            << text;
        if (c.length != 0) {
            EXPECT_EQ(text.size(), c.length);
        }
        // Room for 255 characters and the terminator, the longest result possible here.
        char buffer[256];
        EXPECT_EQ(XutRealToStrCopy(c.value, buffer), buffer);
        EXPECT_EQ(std::string(buffer), text);
        // Eight bytes leave seven characters and a terminator. A shorter result such as "nan" must
        // come out whole, which substr(0, 7) allows for.
        char small[8];
        plex::ut::RealToStrN(c.value, small, sizeof small);
        EXPECT_EQ(std::string(small), text.substr(0, 7));
    }
    EXPECT_EQ(XutRealToStrCopy(1.0, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// ---- Verify functions and change-callback copies

TEST(OptionVerify, NumericRanges) {
    // One option serves all cases, with its verify function replaced each time.
    // XutOptionVerifyInt2 takes whole numbers from -32768 to 32767: 32768 fails on range and 1.5
    // on its fraction, both with the same error. NaN needs its own case because ordinary range
    // comparisons with it are false.
    XutOption n = XutOptionCreate("t_verified", X_OPTION_NUMERIC);
    struct Case {
        XutOptionVerifyFunc func;
        double value;
        bool ok;
        X_INT4 err;
    } cases[] = {
        {XutOptionVerifyNonNeg, 0.0, true, 0},
        {XutOptionVerifyNonNeg, 1e9, true, 0},
        {XutOptionVerifyNonNeg, -0.5, false, X_ERR_VALUE_TOO_SMALL},
        {XutOptionVerifyInt2, -32768, true, 0},
        {XutOptionVerifyInt2, 32767, true, 0},
        {XutOptionVerifyInt2, 32768, false, X_ERR_VALUE_INVALID},
        {XutOptionVerifyInt2, 1.5, false, X_ERR_VALUE_INVALID},
        {XutOptionVerifyInt2, 1e300, false, X_ERR_VALUE_INVALID},
        {XutOptionVerifyInt2, std::nan(""), false, X_ERR_VALUE_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        XutOptionSetVerifyFunc(n, c.func, nullptr);
        EXPECT_EQ(XutOptionSetNum(n, c.value) != 0, c.ok);
        if (!c.ok) {
            EXPECT_EQ(XutErrNumGet(), c.err);
        }
    }
    EXPECT_TRUE(XutOptionSetUnknown(n)); // unknown is always accepted
}

// The copy drops the fraction towards zero, so -12.9 gives -12 and not -13, and holds values
// beyond the 32-bit range at its nearest end, so 1e10 gives 2147483647. A plain cast of such a
// double would be undefined in C++.
TEST(OptionVerify, CopyInt4Saturates) {
    XutOption n = XutOptionCreate("t_copied", X_OPTION_NUMERIC);
    X_INT4 dest = 0;
    ASSERT_NE(XutOptionChangeCbCreate(n, XutCbOptionCopyInt4, &dest), nullptr);
    struct Case {
        double value;
        X_INT4 expected;
    } cases[] = {{12.9, 12},
                 {-12.9, -12},
                 {1e10, INT32_MAX},
                 {-1e10, INT32_MIN},
                 {2147483647.0, INT32_MAX},
                 {HUGE_VAL, INT32_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(XutOptionSetNum(n, c.value));
        EXPECT_EQ(dest, c.expected);
    }
    ASSERT_TRUE(XutOptionSetUnknown(n));
    EXPECT_EQ(dest, INT32_MAX); // unknown leaves it too

    XutOption b = XutOptionCreate("t_copied_b", X_OPTION_BOOLEAN);
    // Starts at 7, which is neither boolean value, so the 1 found below must have been written by
    // the callback.
    X_INT4 flag = 7;
    ASSERT_NE(XutOptionChangeCbCreate(b, XutCbOptionCopyBool2, &flag), nullptr);
    ASSERT_TRUE(XutOptionSetBool(b, 1));
    EXPECT_EQ(flag, 1);
}

// The verify function does more than judge the name: accepting a value opens the new file and
// closes the previous one, so the option's value and the open files move together.
TEST(OptionVerify, LogFileOpensAndClosesThroughTheRegistry) {
    plex::test::TempDir dir;
    XutOption log = XutOptionCreate("t_log", X_OPTION_STRING);
    XutOptionSetVerifyFunc(log, XutOptionVerifyLogFile, const_cast<char *>("incoming"));
    std::string first = dir.file("a.log");
    ASSERT_TRUE(XutOptionSetStr(log, first.c_str()));
    EXPECT_NE(XutLookupFile(first.c_str()), nullptr);
    // The option keeps the text with its leading "@", but the file is registered under the bare
    // path, which is why the lookups below skip one character.
    std::string second = "@" + dir.file("b.log");
    ASSERT_TRUE(XutOptionSetStr(log, second.c_str()));
    EXPECT_EQ(XutLookupFile(first.c_str()), nullptr);
    EXPECT_NE(XutLookupFile(second.c_str() + 1), nullptr);
    // The directory does not exist, so the open fails. The setter then reports a failed
    // verification and the option still holds the second name.
    EXPECT_FALSE(XutOptionSetStr(log, dir.file("no/such/dir.log").c_str()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VERIFY_FAILED);
    EXPECT_STREQ(static_cast<char *>(XutOptionGetValue("t_log")), second.c_str());
    // Becoming unknown also goes through the verify function, which closes the last file before
    // dir goes out of scope.
    ASSERT_TRUE(XutOptionSetUnknown(log));
    EXPECT_EQ(XutLookupFile(second.c_str() + 1), nullptr);
}

// The result is an underscore, the node name, another underscore and the number. 1234 appears as
// its decimal digits, while -1 gives ffffffff and INT32_MIN 80000000, the eight hex digits of
// their 32-bit patterns. The short form cuts host.example at its first dot.
TEST(OptionIdentity, UniqueSubjectDefault) {
    struct Case {
        const char *node;
        bool short_name;
        X_INT4 number;
        const char *expected;
    } cases[] = {
        {"host.example", false, 1234, "_host.example_1234"},
        {"host.example", true, 1234, "_host_1234"},
        {"plain", true, -1, "_plain_ffffffff"},
        {"plain", false, INT32_MIN, "_plain_80000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        plex::test::EnvOverride env("ZB_FORCE_NODE_NAME", c.node);
        env.set("ZB_FORCE_SHORT_NODE_NAME",
                c.short_name ? std::optional<std::string>("1") : std::nullopt);
        char buffer[270];
        EXPECT_EQ(XutOptionGetUniqueSubjectDefault(buffer, c.number), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
    // The longest node name still fits the buffer the library gives.
    plex::test::EnvOverride env("ZB_FORCE_NODE_NAME", std::string(300, 'n'));
    char buffer[270];
    XutOptionGetUniqueSubjectDefault(buffer, INT32_MIN);
    // The 300-character name is cut to 255. With two underscores and eight hex digits that makes
    // 265 characters, 266 with the terminator, inside the 270 bytes.
    EXPECT_EQ(std::strlen(buffer), 1u + 255u + 1u + 8u);
    EXPECT_EQ(XutOptionGetUniqueSubjectDefault(nullptr, 1), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// ---- Named tables and the table's build

TEST(OptionNamed, ClonesAreIndependent) {
    plex::test::OutputCapture out;
    XutOption source = XutOptionCreate("t_src", X_OPTION_ENUM);
    XutOptionLegValAdd(source, "one");
    XutOptionLegValAdd(source, "two");
    ASSERT_TRUE(XutOptionSetEnum(source, "one"));
    // Set before the table is fetched, to show that the read-only flag is not copied along with
    // the value and legal values.
    XutOptionSetReadOnly(source, 1);

    XutHash table = XutGetNamedOptionTable("conn1");
    ASSERT_NE(table, nullptr);
    // Both the table name and the option name are matched without regard to case.
    XutOption clone = XutOptionNamedLookup("CONN1", "T_SRC");
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, source);
    // Starts at 1, so the 0 below must come from the getter.
    X_INT4 read_only = 1;
    XutOptionGetReadOnly(clone, &read_only);
    EXPECT_EQ(read_only, 0);
    EXPECT_TRUE(XutOptionSetEnum(clone, "two"));
    EXPECT_FALSE(XutOptionSetEnum(clone, "three")); // the legal values came along
    EXPECT_EQ(Text(source), "one");
    EXPECT_EQ(Text(clone), "two");

    // Options made later join at the next fetch, with a note.
    XutOption later = XutOptionCreate("t_later", X_OPTION_NUMERIC);
    XutOptionSetNum(later, 5);
    // Drops earlier output, so the note must come from the next fetch.
    out.clear();
    // A second fetch returns the same table and fills in what is missing, so handles taken earlier
    // stay good.
    EXPECT_EQ(XutGetNamedOptionTable("conn1"), table);
    EXPECT_NE(out.text().find("Added missing option t_later\n"), std::string::npos);
    EXPECT_NE(XutHashLookup(table, const_cast<char *>("t_later")), nullptr);

    // The source can go; the clone and its legal values stay.
    XutOptionSetReadOnly(source, 0);
    ASSERT_TRUE(XutOptionDestroy(source));
    EXPECT_TRUE(XutOptionSetEnum(clone, "one"));
    EXPECT_FALSE(XutOptionSetEnum(clone, "three"));
    // Still the same handle: losing the source neither removes the copy nor causes a new one to be
    // made.
    EXPECT_EQ(XutOptionNamedLookup("conn1", "t_src"), clone);
    EXPECT_EQ(XutOptionNamedLookup("conn1", "t_never"), nullptr);
    EXPECT_EQ(XutOptionNamedLookup(nullptr, "x"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// These are the texts straight after the table is built, so they hold only while nothing in the
// process has set the options before.
TEST(OptionTable, BuiltWithTheLibraryOptions) {
    struct Case {
        const char *name;
        const char *text;
    } cases[] = {{"_thread_create_check_varargs", "FALSE"},
                 {"command_feedback", "interactive"},
                 {"enable_control_msgs", "echo, quit"},
                 {"prompt", "UNKNOWN"},
                 {"real_number_format", "\"%g\""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XutOption o = XutOptionLookup(c.name);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(Text(o), c.text);
    }
    XutOption feedback = XutOptionLookup("command_feedback");
    // The option has a fixed set of legal values and cannot be made unknown either, so it has a
    // usable value at any time.
    EXPECT_FALSE(XutOptionSetEnum(feedback, "sometimes"));
    EXPECT_FALSE(XutOptionSetUnknown(feedback));
}

// For the two threads to race on the build, nothing in the process may have asked for the table
// earlier.
TEST(OptionTable, TwoThreadsBuildItOnce) {
    // Comes before either thread starts, so both already find the library prepared for threads.
    ASSERT_TRUE(XutInitThreads());
    XutHash seen[2] = {nullptr, nullptr};
    XutOption feedback[2] = {nullptr, nullptr};
    // The threads make the same two calls in opposite order, so the build may be started by either
    // entry point. Each writes to its own array slot and the main thread reads after both joins,
    // so the arrays need no lock.
    std::thread a([&] {
        seen[0] = XutGetOptionTable();
        feedback[0] = XutOptionLookup("command_feedback");
    });
    std::thread b([&] {
        feedback[1] = XutOptionLookup("command_feedback");
        seen[1] = XutGetOptionTable();
    });
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    ASSERT_NE(feedback[0], nullptr);
    EXPECT_EQ(feedback[0], feedback[1]);
}

} // namespace
