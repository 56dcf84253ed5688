// The grammar language of message types, as one table of texts.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/messages/mt_support.h"
#include "tests/support/output.h"

namespace {

using plex::test::GrammarText;
using plex::test::OutputCapture;

// What a rejection prints: a catalog number, the lexer's report, or nothing.
enum class Says { kNothing, k80, k147, k148, kLexer };

struct Case {
    const char *text;
    bool accepted;
    const char *elements; // the parsed list when accepted
    Says says;
    const char *word; // the word message 148 names
};

const Case kCases[] = {
    // Empty texts and the three comment forms.
    {"", true, "", Says::kNothing, nullptr},
    {"   \n\t ", true, "", Says::kNothing, nullptr},
    {"/* empty */", true, "", Says::kNothing, nullptr},
    {"(* pascal *) // to the end", true, "", Says::kNothing, nullptr},
    {"int4 /* a */ str (* b *) real8 // c", true, "int4 str real8", Says::kNothing, nullptr},
    // Words of every range, in mixed case.
    {"CHAR Binary str STR_ARRAY int2 Int2_Array INT4 int4_array int8 int8_ARRAY real4 "
     "real4_array Real8 real8_array REAL16 real16_array msg Msg_Array",
     true,
     "char binary str str_array int2 int2_array int4 int4_array int8 int8_array real4 "
     "real4_array real8 real8_array real16 real16_array msg msg_array",
     Says::kNothing, nullptr},
    {"Bool ID group", true, "bool id group", Says::kNothing, nullptr},
    {"Delivery_Mode DEST priority Sender TYPE user_prop Dest_Router scope DELIVERY_TIMEOUT", true,
     "delivery_mode dest priority sender type user_prop dest_router scope delivery_timeout",
     Says::kNothing, nullptr},
    {"GUID guid_array MsgId msgid_array WSTR wstr_array xml Timestamp timestamp_array UTF8 "
     "utf8_array Boolean BOOLEAN_ARRAY byte",
     true,
     "guid guid_array msgid msgid_array wstr wstr_array xml timestamp timestamp_array utf8 "
     "utf8_array boolean boolean_array byte",
     Says::kNothing, nullptr},
    // The repeated group.
    {"int4 { str int4 }", true, "int4 group{str int4}", Says::kNothing, nullptr},
    {"{ id /* x */ bool }", true, "group{id bool}", Says::kNothing, nullptr},
    {"real8{id real8}", true, "real8 group{id real8}", Says::kNothing, nullptr},
    {"group { group }", true, "group group{group}", Says::kNothing, nullptr},
    {"{ int4 } /* trailing comment */", true, "group{int4}", Says::kNothing, nullptr},
    // "verbose" only as the very first word.
    {"verbose", true, "verbose", Says::kNothing, nullptr},
    {"VERBOSE /* verbose */", true, "verbose", Says::kNothing, nullptr},
    {"verbose int4", true, "verbose int4", Says::kNothing, nullptr},
    {"int4 verbose", false, nullptr, Says::kNothing, nullptr},
    {"verbose verbose", false, nullptr, Says::kNothing, nullptr},
    {"{ verbose }", false, nullptr, Says::kNothing, nullptr},
    {"int4 { str Verbose }", false, nullptr, Says::kNothing, nullptr},
    // Anything after the group.
    {"{ int4 } str", false, nullptr, Says::k80, nullptr},
    {"int4 { str } { str }", false, nullptr, Says::k80, nullptr},
    {"{ int4 } ,", false, nullptr, Says::k80, nullptr},
    // An empty group.
    {"{ }", false, nullptr, Says::k147, nullptr},
    {"int4 {/* nothing */}", false, nullptr, Says::k147, nullptr},
    // Words that name no field type.
    {"int44", false, nullptr, Says::k148, "int44"},
    {"str Strr", false, nullptr, Says::k148, "Strr"},
    {"{ str bogus }", false, nullptr, Says::k148, "bogus"},
    {"<invalid>", false, nullptr, Says::kLexer, nullptr},
    {"invalid", false, nullptr, Says::k148, "invalid"},
    // Tokens that are not words: stray and nested braces, commas, numbers, strings.
    {"int4 }", false, nullptr, Says::kLexer, nullptr},
    {"}", false, nullptr, Says::kLexer, nullptr},
    {"{ int4 { str } }", false, nullptr, Says::kLexer, nullptr},
    {"int4, str", false, nullptr, Says::kLexer, nullptr},
    {"int4 42", false, nullptr, Says::kLexer, nullptr},
    {"\"str\"", false, nullptr, Says::kLexer, nullptr},
    {"{ int4", false, nullptr, Says::kLexer, nullptr},
    {"int4 {", false, nullptr, Says::kLexer, nullptr},
    {"{ int4, str }", false, nullptr, Says::kLexer, nullptr},
    {"int4 /* never closed", false, nullptr, Says::kLexer, nullptr},
    {"{ int4 } /* never closed", false, nullptr, Says::kLexer, nullptr},
};

bool Has(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

// Creates a type over each text with the catalog trace at the level; checks the result,
// the element list and what was printed.
void RunTable(X_INT4 level) {
    ASSERT_TRUE(plex::test::SetCatalogLevel(level));
    int num = 1000;
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string("grammar <") + c.text + ">");
        std::string name = "grammar_" + std::to_string(num);
        OutputCapture out;
        XutErrNumSet(X_ERR_NONE);
        XmsgMt mt = XmsgMtCreate(name.c_str(), num, c.text);
        std::string said = out.text();
        if (c.accepted) {
            ASSERT_NE(mt, nullptr);
            EXPECT_EQ(GrammarText(mt), c.elements);
            X_CONST_STR kept = nullptr;
            ASSERT_TRUE(XmsgMtGetGrammar(mt, &kept));
            EXPECT_STREQ(kept, c.text);
            EXPECT_EQ(said, "");
            EXPECT_TRUE(XmsgMtDestroy(mt));
        } else {
            EXPECT_EQ(mt, nullptr);
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
            bool catalog = level >= 2;
            EXPECT_EQ(Has(said, "VES-VT-00080-W"), catalog && c.says == Says::k80) << said;
            EXPECT_EQ(Has(said, "VES-VT-00147-W"), catalog && c.says == Says::k147) << said;
            EXPECT_EQ(Has(said, "VES-VT-00148-W"), catalog && c.says == Says::k148) << said;
            if (catalog && c.says == Says::k80) {
                EXPECT_TRUE(Has(said, c.text)) << said;
            }
            if (catalog && c.says == Says::k148) {
                EXPECT_TRUE(Has(said, ("<" + std::string(c.word) + ">").c_str())) << said;
            }
            // The lexer's report: its message always, its catalog line from level 3.
            EXPECT_EQ(Has(said, "ERROR: "), c.says == Says::kLexer) << said;
            EXPECT_EQ(Has(said, "VES-VT-05132"), c.says == Says::kLexer && level >= 3) << said;
            if (c.says == Says::kNothing) {
                EXPECT_EQ(said, "");
            }
            // A rejection leaves no trace: the name and the number are free.
            EXPECT_EQ(XmsgMtLookup(name.c_str()), nullptr);
            EXPECT_EQ(XmsgMtLookupByNum(num), nullptr);
            XmsgMt again = XmsgMtCreate(name.c_str(), num, "int4");
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(XmsgMtDestroy(again));
        }
        num++;
    }
}

TEST(MtGrammar, TableWithCatalogAtLevel3) {
    RunTable(3);
}

TEST(MtGrammar, TableWithCatalogAtLevel2) {
    RunTable(2);
}

TEST(MtGrammar, TableWithCatalogBelowLevel2) {
    RunTable(1);
}

// The grammar's diagnostics come only after the duplicate checks: a taken name or number
// with a bad grammar fails with 6 and parses nothing.
TEST(MtGrammar, DuplicatesAreCheckedBeforeTheGrammar) {
    XmsgMt mt = XmsgMtCreate("Order_Type", 4242, "int4");
    ASSERT_NE(mt, nullptr);
    OutputCapture out;
    const char *bad[] = {"{ }", "bogus", "int4 }", "{ int4 } str"};
    for (const char *grammar : bad) {
        SCOPED_TRACE(grammar);
        EXPECT_EQ(XmsgMtCreate("ORDER_TYPE", 1, grammar), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
        EXPECT_EQ(XmsgMtCreate("other", 4242, grammar), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(XmsgMtCreate("order_type", 4242, "str"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_EQ(XmsgMtLookup("oRdEr_TyPe"), mt);
}

} // namespace
