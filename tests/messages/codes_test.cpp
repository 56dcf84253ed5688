// Field type codes and names, over every code from -1 to 80 and a few large ones.
#include <plexcore/msg/codes.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace {

// Written out from the table of names, apart from the library's own table.
const std::map<X_INT4, std::string> kNames = {
    {1, "char"},
    {2, "binary"},
    {3, "str"},
    {4, "str_array"},
    {5, "int2"},
    {6, "int2_array"},
    {7, "int4"},
    {8, "int4_array"},
    {9, "int8"},
    {10, "int8_array"},
    {11, "real4"},
    {12, "real4_array"},
    {13, "real8"},
    {14, "real8_array"},
    {15, "real16"},
    {16, "real16_array"},
    {17, "msg"},
    {18, "msg_array"},
    {19, "group"},
    {20, "bool"},
    {21, "id"},
    {22, "verbose"},
    {23, "delivery_mode"},
    {24, "dest"},
    {25, "priority"},
    {26, "sender"},
    {27, "type"},
    {28, "user_prop"},
    {29, "dest_router"},
    {30, "scope"},
    {31, "delivery_timeout"},
    {64, "guid"},
    {65, "guid_array"},
    {66, "msgid"},
    {67, "msgid_array"},
    {68, "wstr"},
    {69, "wstr_array"},
    {70, "xml"},
    {71, "timestamp"},
    {72, "timestamp_array"},
    {73, "utf8"},
    {74, "utf8_array"},
    {75, "boolean"},
    {76, "boolean_array"},
    {77, "byte"},
};

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Every other letter in capitals.
std::string Mixed(std::string s) {
    for (size_t i = 0; i < s.size(); i += 2)
        s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
}

TEST(FieldTypeNames, EveryCodeBothWays) {
    std::vector<X_INT4> codes;
    for (X_INT4 code = -1; code <= 80; code++)
        codes.push_back(code);
    // Adds values around the limits of one byte and both ends of the 32-bit range, none of which
    // is a type code.
    for (X_INT4 code : {128, 255, 256, 1000, 0x7fffffff, -128, static_cast<X_INT4>(0x80000000)})
        codes.push_back(code);
    for (X_INT4 code : codes) {
        SCOPED_TRACE(code);
        // A marker text: a failed lookup must leave the out pointer as it was.
        X_CONST_STR name = "unchanged";
        XutErrNumSet(X_ERR_NONE);
        auto it = kNames.find(code);
        // A code missing from kNames has to fail. That covers -1, 0, the gap from 32 to 63, and
        // everything above 77.
        if (it == kNames.end()) {
            EXPECT_FALSE(XmsgFtToStr(code, &name));
            EXPECT_EQ(XutErrNumGet(), X_ERR_FIELD_TYPE_INVALID);
            EXPECT_STREQ(name, "unchanged");
            continue;
        }
        ASSERT_TRUE(XmsgFtToStr(code, &name));
        EXPECT_EQ(name, it->second);
        // Names are matched without regard to case, so all three spellings must lead back to the
        // same code.
        for (const std::string &spelling : {it->second, Upper(it->second), Mixed(it->second)}) {
            X_INT4 back = -1;
            ASSERT_TRUE(XmsgStrToFt(spelling.c_str(), &back)) << spelling;
            EXPECT_EQ(back, code) << spelling;
        }
    }
    // A map silently drops a repeated key, so the count catches a mistyped row: codes 1 to 31 and
    // 64 to 77 make 31 + 14 = 45.
    EXPECT_EQ(kNames.size(), 45u);
}

TEST(FieldTypeNames, UnknownTextsAndNullArguments) {
    // 99 is no type code, so any write by a failed call would be noticed after the loop.
    X_INT4 code = 99;
    // The whole text has to match: a prefix of a name, a name with an extra letter, and a space on
    // either side are all refused.
    for (const char *text : {"<invalid>", "", "int", "int4 ", " int4", "str_arrays", "invalid"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(XmsgStrToFt(text, &code));
        EXPECT_EQ(XutErrNumGet(), X_ERR_FIELD_TYPE_INVALID);
    }
    EXPECT_EQ(code, 99);
    EXPECT_FALSE(XmsgStrToFt(nullptr, &code));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgStrToFt("str", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The out pointer is checked before the code.
    EXPECT_FALSE(XmsgFtToStr(3, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // Code 0 is invalid as well, yet the null pointer is the error reported.
    EXPECT_FALSE(XmsgFtToStr(0, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
