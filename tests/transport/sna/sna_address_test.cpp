// SNA addresses: parsing and comparison.
#include <gtest/gtest.h>

#include <plexcore/conn/sna.h>
#include <plexcore/ut/err.h>

#include <string>

namespace {

// Empty parts are skipped, not defaulted in place: in LU1..PLU2 the second name found is PLU2, so
// it becomes the mode and the partner falls back to the LU name. Parts after the fourth are
// ignored, whatever their length.
TEST(SnaAddress, ParsesPartsWithTheirDefaults) {
    struct Case {
        const char *text;
        const char *lu, *mode, *partner, *instance;
    } cases[] = {
        {"LU1", "LU1", "VODOZ001", "LU1", "0"},
        {"LU1.MODEX.PLU2.3", "LU1", "MODEX", "PLU2", "3"},
        {"LU1..PLU2", "LU1", "PLU2", "LU1", "0"},
        {".LU1", "LU1", "VODOZ001", "LU1", "0"},
        {"A.B.C.D.E", "A", "B", "C", "D"},
        {"A.B.C.D.NINECHARS", "A", "B", "C", "D"},
        {"lu8chars.m", "lu8chars", "m", "lu8chars", "0"},
        {"LU1.MODE.", "LU1", "MODE", "LU1", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SnaLuAddress a;
        // A non-null value put in beforehand, so the check below proves that the parser clears the
        // field.
        a.pszNodeName = reinterpret_cast<X_STR>(&a);
        ASSERT_TRUE(XipcLinkSnaParseLuAddress(c.text, &a));
        EXPECT_STREQ(a.szLuName, c.lu);
        EXPECT_STREQ(a.szModeName, c.mode);
        EXPECT_STREQ(a.szPartnerLuName, c.partner);
        EXPECT_STREQ(a.szInstance, c.instance);
        EXPECT_EQ(a.pszNodeName, nullptr);
    }
}

// A part holds at most eight characters: lu8chars passes above, and the nine of NINECHARS fail
// here. Three dots alone leave no LU name.
TEST(SnaAddress, RefusesMissingAndLongParts) {
    struct Case {
        const char *text;
        X_INT4 error;
    } cases[] = {
        {"", X_ERR_VALUE_INVALID},
        {"...", X_ERR_VALUE_INVALID},
        {"NINECHARS", X_ERR_VALUE_INVALID},
        {"LU.NINECHARS", X_ERR_VALUE_INVALID},
        {"LU.M.P.NINECHARS", X_ERR_VALUE_INVALID},
        {nullptr, X_ERR_NULL_POINTER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "NULL");
        SnaLuAddress a;
        EXPECT_FALSE(XipcLinkSnaParseLuAddress(c.text, &a));
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    EXPECT_FALSE(XipcLinkSnaParseLuAddress("LU", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// Defaults are filled in before comparing, so LU1 equals its spelled-out form. Names are
// case-sensitive, and text that does not parse matches nothing, not even itself, as the two empty
// strings show.
TEST(SnaAddress, ComparesLuPartnerAndInstanceButNotTheMode) {
    struct Case {
        const char *a, *b;
        X_INT4 same;
    } cases[] = {
        {"LU1", "LU1", 1},
        {"LU1", "LU1.OTHER", 1},
        {"LU1", "LU1.VODOZ001.LU1.0", 1},
        {"LU1", "lu1", 0},
        {"LU1.M.P", "LU1.M.Q", 0},
        {"LU1.M.P.1", "LU1.M.P.2", 0},
        {"LU1", "NINECHARS", 0},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(XipcLinkSnaCompareAddrs(c.a, c.b), c.same);
    }
    EXPECT_EQ(XipcLinkSnaCompareAddrs(nullptr, "LU1"), 0);
}

} // namespace
