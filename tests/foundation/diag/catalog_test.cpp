/*
 * Checks how message catalogs are read, looked up, shared and bound to options. The first test
 * loads a fixture with accepted and refused lines and compares both the entries and the complaints
 * printed while loading. Later tests write small catalogs into a temporary directory, change the
 * file or the option behind them, and fetch message 1 again to see which text the catalog now
 * gives. The last two compare the conversions in a text with the arguments passed for its number,
 * on samples and on the shipped catalog.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/diag/catalog.h"
#include "foundation/core/catalog_msgs.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnsureOption;
using plex::test::OutputCapture;
using plex::test::TempDir;
using plex::test::WriteFile;

namespace {

const std::string kLong(2000, 'L');

// One line of every kind the reader meets.
std::string Fixture() {
    // Order matters for 00102, where the first of two lines must win, and for 00107, which has to
    // stay last because it ends without a line feed. The pieces around kLong put 2000 letters into
    // the text of 00104.
    return "# a comment line\n"
           "\n"
           "VES-VT-05097-W Backup of %s failed.\n"
           "VES-VT-00100-I \t  \tAfter blanks and tabs.\n"
           "VES-VT-00101-Q Bad severity.\n"
           "VES-VT-0abc-W Not a number.\n"
           "VES-VT-00000-W Zero.\n"
           "VES-VT-99999999999-W Out of range.\n"
           "VES-VT-00102-W First text.\n"
           "VES-VT-00102-W Second text.\n"
           "VES-VT-00103-warn Long severity word.\n"
           "VES-VT-00104-I " +
           kLong +
           "\n"
           "VES-VT-00105-E Copied from Windows.\r\n"
           "VES-VT-00106-W Writes %n memory.\n"
           "VES-VT-05098-W Result %ld of %s.\n"
           "VES-VT-05101-W Two %s %s.\n"
           "VES-VT-05113-W Narrow %d then %ld.\n"
           "just some words\n"
           "VES-VT\n"
           "VES-VT-00107-D Last line without a line end.";
}

// Loads the fixture and keeps what the load printed. dir is declared before path because members
// are initialised in that order and path is built from dir.
struct Loaded {
    TempDir dir;
    std::string path;
    std::string reports;
    XutCat cat = nullptr;
    Loaded() : path(dir.file("fixture.cat")) {
        WriteFile(path, Fixture());
        // Installed before the load and gone when the constructor ends, so reports holds the
        // loader's output and nothing printed by later lookups.
        OutputCapture out;
        cat = XutCatCreate(path.c_str());
        reports = out.text();
    }
    ~Loaded() { XutCatDestroy(cat); }
};

} // namespace

TEST(Catalog, ReadsEveryKindOfLine) {
    Loaded c;
    ASSERT_NE(c.cat, nullptr);
    struct Want {
        X_INT4 number;
        // The severity follows the letter in the line: W gives 3, I 4, E 2 and D 6. The word warn
        // gives 3 as well.
        X_INT4 severity;
        const char *text;
    } good[] = {
        {5097, 3, "Backup of %s failed.\n"}, {100, 4, "After blanks and tabs.\n"},
        {102, 3, "First text.\n"},           {103, 3, "Long severity word.\n"},
        {105, 2, "Copied from Windows.\n"},  {107, 6, "Last line without a line end."},
    };
    for (const Want &w : good) {
        SCOPED_TRACE(w.number);
        msgkey *e = nullptr;
        ASSERT_TRUE(XutCatLookup(c.cat, w.number, &e));
        EXPECT_EQ(e->number, w.number);
        EXPECT_EQ(e->severity, w.severity);
        // The text starts after the blanks and tabs behind the identifier. A carriage return
        // before the line feed is dropped, so 105 ends in a plain line feed, while 107 gets none
        // because its line had none.
        EXPECT_STREQ(e->text, w.text);
        EXPECT_STREQ(e->vendor, "VES");
        EXPECT_STREQ(e->product, "VT");
    }
    msgkey *e = nullptr;
    ASSERT_TRUE(XutCatLookup(c.cat, 104, &e));
    EXPECT_EQ(std::string(e->text), kLong + "\n");
    ASSERT_TRUE(XutCatLookup(c.cat, 103, &e));
    EXPECT_STREQ(e->complete_id, "VES-VT-00103-warn");

    struct Report {
        const char *start;
        const char *line;
    } reports[] = {
        {"VES-VT-00000-W Invalid severity ", "VES-VT-00101-Q Bad severity.\n"},
        {"VES-VT-00000-W Invalid ID ", "VES-VT-0abc-W Not a number.\n"},
        {"VES-VT-00000-W Invalid ID ", "VES-VT-00000-W Zero.\n"},
        {"VES-VT-00000-W Invalid ID ", "VES-VT-99999999999-W Out of range.\n"},
        {"VES-VT-00000-W Unsafe text ", "VES-VT-00106-W Writes %n memory.\n"},
        {"VES-VT-00000-W Unsafe text ", "VES-VT-05098-W Result %ld of %s.\n"},
        {"VES-VT-00000-W Unsafe text ", "VES-VT-05101-W Two %s %s.\n"},
        {"VES-VT-00000-W Unsafe text ", "VES-VT-05113-W Narrow %d then %ld.\n"},
        {"VES-VT-00000-W Corrupt catalog ", "just some words\n"},
        {"VES-VT-00000-W Corrupt catalog ", "VES-VT\n"},
    };
    for (const Report &r : reports) {
        SCOPED_TRACE(r.line);
        EXPECT_NE(c.reports.find(std::string(r.start) + c.path + ": " + r.line), std::string::npos);
    }
    // The duplicate is reported by the table and the first text kept.
    EXPECT_NE(c.reports.find("already exists"), std::string::npos);
    // Refused lines leave no entry behind, so their numbers fail like unknown ones. A new capture
    // in each round keeps the expected text to one line.
    for (X_INT4 refused : {101, 106, 5098, 5101, 5113}) {
        OutputCapture out;
        EXPECT_FALSE(XutCatLookup(c.cat, refused, &e));
        EXPECT_EQ(out.text(), "VES-VT-00000-W String lookup failed for message id " +
                                  std::to_string(refused) + "\n");
    }
}

// The flag is looked at on each fetch, not when the file is loaded: the same entry 102 gains its
// identifier once the flag is set and loses it again once cleared.
TEST(Catalog, DisplayFormFollowsFlag) {
    Loaded c;
    X_STR text = nullptr;
    ASSERT_TRUE(XutCatGetStr(c.cat, 102, &text));
    EXPECT_STREQ(text, "First text.\n");
    ASSERT_TRUE(XutCatFlagSet(c.cat, X_CAT_FLAG_ID));
    ASSERT_TRUE(XutCatGetStr(c.cat, 102, &text));
    EXPECT_STREQ(text, "VES-VT-00102-W First text.\n");
    ASSERT_TRUE(XutCatFlagClear(c.cat, X_CAT_FLAG_ID));
    ASSERT_TRUE(XutCatGetStr(c.cat, 102, &text));
    EXPECT_STREQ(text, "First text.\n");
}

TEST(Catalog, SeverityLetters) {
    struct Case {
        const char *word;
        bool ok;
        X_INT4 severity;
    } cases[] = {{"A", true, 0}, {"n", true, 1}, {"E", true, 2},  {"warn", true, 3}, {"I", true, 4},
                 {"v", true, 5}, {"D", true, 6}, {"Q", false, 0}, {"", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // Starts outside the valid range, so that the 0 expected for A cannot come from a variable
        // the call left alone.
        X_INT4 v = -1;
        EXPECT_EQ(XutCatSeverityStrToVal(c.word, &v), c.ok ? TRUE : FALSE);
        if (c.ok) {
            EXPECT_EQ(v, c.severity);
        }
    }
    EXPECT_FALSE(XutCatSeverityStrToVal("E", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Catalog, MissingFileAndNullArguments) {
    TempDir dir;
    // A missing file still gives a catalog. The failure shows later, when a text or the file name
    // is asked for, and both then give the null pointer error.
    XutCat cat = XutCatCreate(dir.file("none.cat").c_str());
    ASSERT_NE(cat, nullptr);
    X_STR text = nullptr;
    EXPECT_FALSE(XutCatGetStr(cat, 5097, &text));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutCatFilenameGet(cat, &text));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_TRUE(XutCatDestroy(cat));
    EXPECT_FALSE(XutCatDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutCatFileCreate(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // A file with only comments loads and holds nothing.
    WriteFile(dir.file("empty.cat"), "# nothing\n");
    cat = XutCatCreate(dir.file("empty.cat").c_str());
    OutputCapture out;
    msgkey *e = nullptr;
    EXPECT_FALSE(XutCatLookup(cat, 1, &e));
    EXPECT_EQ(out.text(), "VES-VT-00000-W String lookup failed for message id 1\n");
    XutCatDestroy(cat);
}

TEST(Catalog, FilesAreSharedAndCounted) {
    TempDir dir;
    std::string path = dir.file("shared.cat");
    WriteFile(path, "VES-VT-00001-I one\n");
    OutputCapture out;
    XutCat a = XutCatCreate(path.c_str());
    XutCat b = XutCatCreate(path.c_str());
    // Loaded once: a changed file is not read again while a catalog holds it.
    WriteFile(path, "VES-VT-00001-I changed\n");
    XutCat c = XutCatCreate(path.c_str());
    X_STR text = nullptr;
    ASSERT_TRUE(XutCatGetStr(c, 1, &text));
    EXPECT_STREQ(text, "one\n");
    // a goes from one reference to two and back to one, so the fetch below must still work. The
    // second release drops the last one, and a must not be used after it.
    EXPECT_TRUE(XutCatAddref(a));
    EXPECT_TRUE(XutCatRelease(a)); // back to one reference: still alive
    ASSERT_TRUE(XutCatGetStr(a, 1, &text));
    EXPECT_TRUE(XutCatRelease(a)); // gone
    EXPECT_TRUE(XutCatDestroy(b));
    ASSERT_TRUE(XutCatGetStr(c, 1, &text));
    EXPECT_STREQ(text, "one\n");
    EXPECT_TRUE(XutCatDestroy(c));
    // The last holder gone, the next catalog reads the file anew.
    XutCat d = XutCatCreate(path.c_str());
    ASSERT_TRUE(XutCatGetStr(d, 1, &text));
    EXPECT_STREQ(text, "changed\n");
    // Asks for the file record directly while d holds the same path. Giving it back comes first,
    // and d must still be destroyed normally after it.
    XutCatFileRec f = XutCatFileCreate(path.c_str());
    EXPECT_TRUE(XutCatFileDestroy(f));
    EXPECT_TRUE(XutCatDestroy(d));
}

TEST(Catalog, FilenameSetToTheSameNameKeepsItLoaded) {
    TempDir dir;
    std::string path = dir.file("same.cat");
    WriteFile(path, "VES-VT-00001-I one\n");
    XutCat cat = XutCatCreate(path.c_str());
    WriteFile(path, "VES-VT-00001-I two\n");
    // Setting the name already in use must not read the file again, so the text now on disk, two,
    // does not show.
    ASSERT_TRUE(XutCatFilenameSet(cat, path.c_str()));
    X_STR text = nullptr;
    ASSERT_TRUE(XutCatGetStr(cat, 1, &text));
    EXPECT_STREQ(text, "one\n");
    ASSERT_TRUE(XutCatFilenameSet(cat, nullptr));
    EXPECT_FALSE(XutCatGetStr(cat, 1, &text));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutCatDestroy(cat);
}

TEST(Catalog, BindingsFollowTheirOptions) {
    TempDir dir;
    WriteFile(dir.file("a.cat"), "VES-VT-00001-I from a\n");
    WriteFile(dir.file("b.cat"), "VES-VT-00001-I from b\n");
    XutOption file_opt = EnsureOption("test_catalog_file", X_OPTION_STRING);
    XutOption flags_opt = EnsureOption("test_catalog_flags", X_OPTION_ENUM_LIST);
    ASSERT_TRUE(XutOptionSetStr(file_opt, dir.file("a.cat").c_str()));
    XutCat cat = XutCatCreate(nullptr);
    EXPECT_FALSE(XutCatFilenameOptionBind(cat, "no_such_option"));
    // The option already has a value, and binding takes it over at once: the text from a is served
    // without a further change of the option.
    ASSERT_TRUE(XutCatFilenameOptionBind(cat, "test_catalog_file"));
    ASSERT_TRUE(XutCatFlagsOptionBind(cat, "test_catalog_flags"));
    X_STR text = nullptr;
    ASSERT_TRUE(XutCatGetStr(cat, 1, &text));
    EXPECT_STREQ(text, "from a\n");
    ASSERT_TRUE(XutOptionSetStr(file_opt, dir.file("b.cat").c_str()));
    ASSERT_TRUE(XutCatGetStr(cat, 1, &text));
    EXPECT_STREQ(text, "from b\n");
    // Words the catalog does not know, such as other, are passed over. The list counts as a whole,
    // so the flag goes off again once ID is missing from it.
    ASSERT_TRUE(plex::test::SetEnumList(flags_opt, {"other", "ID"}));
    ASSERT_TRUE(XutCatGetStr(cat, 1, &text));
    EXPECT_STREQ(text, "VES-VT-00001-I from b\n");
    ASSERT_TRUE(plex::test::SetEnumList(flags_opt, {"other"}));
    ASSERT_TRUE(XutCatGetStr(cat, 1, &text));
    EXPECT_STREQ(text, "from b\n");
    ASSERT_TRUE(XutOptionSetUnknown(file_opt));
    EXPECT_FALSE(XutCatGetStr(cat, 1, &text));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // Unbound, the catalog no longer follows.
    ASSERT_TRUE(XutCatFilenameOptionUnbind(cat, "test_catalog_file"));
    ASSERT_TRUE(XutCatFlagsOptionUnbind(cat, "test_catalog_flags"));
    EXPECT_TRUE(XutCatFilenameOptionUnbind(cat, "test_catalog_file"));
    ASSERT_TRUE(XutOptionSetStr(file_opt, dir.file("a.cat").c_str()));
    // The catalog had no file when it was unbound, and setting a.cat afterwards must not give it
    // one.
    EXPECT_FALSE(XutCatGetStr(cat, 1, &text));
    XutCatDestroy(cat);
}

// For 5098 the library passes a string and then a long. A text fits when its conversions match the
// front of that list: the first case uses both arguments and the second just the string, but %ld
// %s meets the string with a long conversion and is refused. %% consumes no argument, while %*
// would take an int that is not passed.
TEST(Catalog, TextCheckAgainstKinds) {
    struct Case {
        X_INT4 number;
        const char *text;
        bool fits;
    } cases[] = {
        {5098, "Closing %s gave %ld.\n", true},
        {5098, "Closing %s.\n", true}, // fewer conversions than arguments
        {5098, "100%% of %s\n", true},
        {5098, "%-20s %5ld\n", true},
        {5098, "%ld %s\n", false},    // kinds out of order
        {5098, "%s %d\n", false},     // an int where a long is passed
        {5098, "%s %ld %s\n", false}, // more than the call passes
        {5098, "%*s\n", false},       // width from the arguments
        {5098, "%s %lld\n", false},
        {5100, "no arguments\n", true},
        {5100, "%s\n", false},
        {5113, "%lx %ld\n", true},
        {77777, "anything %s %d\n", true}, // a number the library never raises
        {77777, "but never %n\n", false},
        {77777, "nor %hhn\n", false},
        {5097, "trailing %", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A number without a list of arguments, such as 77777, may use %s and %d freely but still
        // not %n, which writes through its argument.
        EXPECT_EQ(plex::ut::CatalogTextFits(c.number, c.text), c.fits);
    }
}

// The catalog shipped with the library loads without a complaint and has a fitting text
// for every number the code raises.
TEST(Catalog, ShippedCatalogCoversEveryListedNumber) {
    std::string path = std::string(PLEXCORE66_SOURCE_DIR) + "/zbhome/standard/ves_vt.cat";
    OutputCapture out;
    XutCat cat = XutCatCreate(path.c_str());
    // Silence means that no line was refused and no number occurs twice, as both print while
    // loading.
    EXPECT_EQ(out.text(), "");
    X_SIZE count = 0;
    const plex::ut::msg::Kinds *all = plex::ut::msg::AllKinds(&count);
    // Without this an empty list would let the loop below pass without testing anything.
    ASSERT_GT(count, 0u);
    for (X_SIZE i = 0; i < count; i++) {
        SCOPED_TRACE(all[i].number);
        msgkey *e = plex::ut::CatalogFind(cat, all[i].number);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(plex::ut::CatalogTextFits(all[i].number, e->text));
        EXPECT_LT(std::string(e->complete_line).size(), 1023u);
        // A last line without a line end would load without its line feed, as entry 107 of the
        // fixture does, and later output would run on behind it.
        EXPECT_EQ(e->text[std::string(e->text).size() - 1], '\n');
    }
    XutCatDestroy(cat);
}
