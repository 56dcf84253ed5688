// Type masks, identifiers, string copies and conversions from text.
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/win32/win.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnvOverride;
using plex::test::OutputCapture;
using plex::test::TempDir;
using plex::test::WriteFile;
using testing::HasSubstr;


// Each bit has a name and the names are joined in bit order: 5 is 1 + 4, "boolean or numeric". Two
// sums have short names: the ten low bits, 1023, are "any value", and adding slot, 2048, gives
// 3071, "any slot". A float bit on top of 1023 changes nothing.
TEST(TypeMask, Names) {
    struct Case {
        X_INT4 mask;
        const char *name;
    };
    for (const Case &c : {
             // Masks run from 0 to 16383, fourteen bits; 16384 and negative masks get the BAD TYPE
             // text. Without bit 1, 16383 is no longer "any value", so the other thirteen names
             // are written out in full, which the buffer below must have room for.
             Case{0, "void"},
             Case{1, "boolean"},
             Case{5, "boolean or numeric"},
             Case{9, "boolean or string"},
             Case{1023, "any value"},
             Case{1023 | 4096, "any value"},
             Case{3071, "any slot"},
             Case{16 | 1024 | 2048, "enumerated set or type of first argument or slot"},
             Case{4096 | 8192, "float or integer"},
             Case{16383 & ~1, "enumerated or numeric or string or enumerated set or numeric set or "
                              "string set or enumerated list or numeric list or string list or "
                              "type of first argument or slot or float or integer"},
             Case{16384, "<BAD TYPE 16384>"},
             Case{-1, "<BAD TYPE -1>"},
         }) {
        char buffer[256];
        EXPECT_STREQ(XutTypeToString(c.mask, buffer), c.name) << c.mask;
        // With no buffer the text has to come from storage that is not the caller's, and it must
        // read the same.
        EXPECT_STREQ(XutTypeToString(c.mask, nullptr), c.name) << c.mask;
    }
}

TEST(TypeMask, BadMaskIsReported) {
    // The capture must be in place before the call, because the complaint goes to the output
    // function and not to the caller.
    OutputCapture out;
    char buffer[256];
    XutTypeToString(20000, buffer);
    EXPECT_THAT(out.text(), HasSubstr("20000 is not a valid type mask"));
}

// An identifier may be empty but may not start with a digit. A slot needs at least three parts, so
// "a.b" is neither. One dot before and one after are accepted, as in ".a.b.c.", but an empty part
// in the middle is not, and each part must itself be an identifier: "a.b.1c" fails on its last.
TEST(Identifiers, IdAndSlotValidity) {
    struct Case {
        const char *text;
        X_BOOL id, slot;
    };
    for (const Case &c : {
             Case{nullptr, FALSE, FALSE},
             Case{"", TRUE, FALSE},
             Case{"abc", TRUE, FALSE},
             Case{"a_1%", TRUE, FALSE},
             Case{"_x", TRUE, FALSE},
             Case{"1abc", FALSE, FALSE},
             Case{"a-b", FALSE, FALSE},
             Case{"a b", FALSE, FALSE},
             Case{"a.b", FALSE, FALSE},
             Case{"a.b.c", FALSE, TRUE},
             Case{".a.b.c.", FALSE, TRUE},
             Case{"a.b..c", FALSE, FALSE},
             Case{"a.b.1c", FALSE, FALSE},
             Case{"x.y.z.w", FALSE, TRUE},
             Case{"a.b.c-d", FALSE, FALSE},
         }) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(XutIdIsValid(c.text), c.id);
        EXPECT_EQ(XutSlotIsValid(c.text), c.slot);
    }
}

TEST(StringCopy, CopiesItsOwnTextAndReplacesTheOld) {
    X_STR text = nullptr;
    XutStringCopy(&text, "first");
    EXPECT_STREQ(text, "first");
    XutStringCopy(&text, text); // its own text: copied before it is freed
    EXPECT_STREQ(text, "first");
    // The source lies inside the string being replaced: two characters into "first" is "rst".
    // Freeing the old text first would leave nothing to copy.
    XutStringCopy(&text, text + 2);
    EXPECT_STREQ(text, "rst");
    // A NULL source empties the variable, so the test has nothing left to free.
    XutStringCopy(&text, nullptr);
    EXPECT_EQ(text, nullptr);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutStringCopy(nullptr, "x"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// Three parsers read the same texts. All ignore case, and blanks around the word are dropped: "
// true  " gives the identifier "true". Only the four single-word types are accepted, so "float"
// and "string list" are refused here although masks exist for them.
TEST(StringTo, TypeBoolAndId) {
    struct Case {
        const char *text;
        X_BOOL type_ok;
        X_INT4 mask;
        X_BOOL bool_ok;
        X_INT4 value;
        const char *id; // NULL: refused
    };
    for (const Case &c : {
             Case{"Numeric", TRUE, 4, FALSE, 0, "numeric"},
             Case{"boolean", TRUE, 1, FALSE, 0, "boolean"},
             Case{"ENUMERATED", TRUE, 2, FALSE, 0, "enumerated"},
             Case{"string", TRUE, 8, FALSE, 0, "string"},
             Case{"string list", FALSE, 0, FALSE, 0, nullptr},
             Case{"float", FALSE, 0, FALSE, 0, "float"},
             Case{"TRUE", FALSE, 0, TRUE, 1, "true"},
             Case{"False", FALSE, 0, TRUE, 0, "false"},
             Case{"  true  ", FALSE, 0, TRUE, 1, "true"},
             Case{"yes", FALSE, 0, FALSE, 0, "yes"},
             Case{"12", FALSE, 0, FALSE, 0, nullptr},
             Case{"", FALSE, 0, FALSE, 0, nullptr},
             Case{"a,b", FALSE, 0, FALSE, 0, nullptr},
         }) {
        SCOPED_TRACE(c.text);
        // Neither value is a result of any row, so the 0 expected for "False" must have been
        // written by the call.
        X_INT4 mask = -1, value = -1;
        EXPECT_EQ(XutStringToType(&mask, c.text), c.type_ok);
        // After a refusal the mask is not compared; the test promises nothing about it.
        if (c.type_ok) {
            EXPECT_EQ(mask, c.mask);
        }
        EXPECT_EQ(XutStringToBool(&value, c.text), c.bool_ok);
        if (c.bool_ok) {
            EXPECT_EQ(value, c.value);
        }
        X_STR id = XutStringToId(c.text);
        if (c.id == nullptr) {
            EXPECT_EQ(id, nullptr);
        } else {
            EXPECT_STREQ(id, c.id);
        }
    }
    EXPECT_FALSE(XutStringToType(nullptr, "numeric"));
    EXPECT_EQ(XutStringToId(nullptr), nullptr);
}
