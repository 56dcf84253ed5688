// Printing message types and header-extension properties, compared whole with texts
// written by hand.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/output.h"

namespace {

using plex::test::CollectPrint;
using plex::test::PrintedText;

std::string PrintMt(XmsgMt mt) {
    PrintedText().clear();
    EXPECT_TRUE(XmsgTestPrintMt(mt, CollectPrint));
    return PrintedText();
}

std::string PrintProps(Xmsg msg) {
    PrintedText().clear();
    EXPECT_TRUE(XmsgTestPrintExtProps(msg, CollectPrint));
    return PrintedText();
}

TEST(MsgPrintMt, AttributesAndGrammar) {
    XmsgMt plain = XmsgMtCreate("print_plain", 7201, "int4 str");
    EXPECT_EQ(PrintMt(plain), "name = print_plain\n"
                              "num = 7201\n"
                              "grammar string = int4 str\n"
                              "priority = unknown\n"
                              "compression = false\n"
                              "delivery_mode = best_effort\n"
                              "user_prop = 0\n"
                              "grammar:\n"
                              "  type int4\n"
                              "  type str\n");

    XmsgMt group = XmsgMtCreate("print_group", 7202, "real8 { id str }");
    XmsgMtSetPriority(group, 4);
    XmsgMtSetCompression(group, 1);
    XmsgMtSetDeliveryMode(group, 2);
    XmsgMtSetLbMode(group, 3);
    XmsgMtSetDeliveryTimeout(group, 2.5);
    XmsgMtSetUserProp(group, -3);
    XmsgMtSetHeaderStrEncode(group, 1);
    XmsgMtSetLocalDelivery(group, 1);
    EXPECT_EQ(PrintMt(group), "name = print_group\n"
                              "num = 7202\n"
                              "grammar string = real8 { id str }\n"
                              "priority = 4\n"
                              "compression = true\n"
                              "delivery_mode = all\n"
                              "lb_mode = sorted\n"
                              "delivery_timeout = 2.5\n"
                              "user_prop = -3\n"
                              "header_encode = true\n"
                              "local_delivery = true\n"
                              "grammar:\n"
                              "  type real8\n"
                              "  type group\n"
                              "    type id\n"
                              "    type str\n");

    XmsgMt empty = XmsgMtCreate("print_empty", 7203, "");
    std::string text = PrintMt(empty);
    EXPECT_EQ(text.substr(text.size() - 14), "grammar: None\n");

    EXPECT_FALSE(XmsgTestPrintMt(nullptr, CollectPrint));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgTestPrintMt(plain, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(MsgPrintProps, EveryEntryType) {
    XmsgMt mt = XmsgMtCreate("print_props", 7204, "verbose");
    Xmsg msg = XmsgCreate(mt);
    EXPECT_EQ(PrintProps(msg), "");

    char c = 'q';
    X_INT2 i2 = -2;
    X_INT4 i4 = -4;
    X_INT8 i8 = -8000000000LL;
    X_REAL4 r4 = 0.5f;
    X_REAL8 r8 = 2.25;
    X_INT2 i2a[] = {1, -1};
    X_INT4 i4a[] = {2, -2};
    X_INT8 i8a[] = {3, -3};
    X_REAL4 r4a[] = {0.25f, 1.5f};
    X_REAL8 r8a[] = {0.125, 3.0};
    X_CONST_STR sa[] = {"one", "two"};
    X_UCHAR bin[] = {1, 2, 3};
    XutGuid g{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    XmsgPropExtSet(msg, 1, X_MSG_FT_CHAR, &c, 1);
    XmsgPropExtSet(msg, 2, X_MSG_FT_BINARY, bin, 3);
    XmsgPropExtSet(msg, 3, X_MSG_FT_STR, "text", 1);
    XmsgPropExtSet(msg, 4, X_MSG_FT_STR_ARRAY, sa, 2);
    XmsgPropExtSet(msg, 5, X_MSG_FT_INT2, &i2, 1);
    XmsgPropExtSet(msg, 6, X_MSG_FT_INT2_ARRAY, i2a, 2);
    XmsgPropExtSet(msg, 7, X_MSG_FT_INT4, &i4, 1);
    XmsgPropExtSet(msg, 8, X_MSG_FT_INT4_ARRAY, i4a, 2);
    XmsgPropExtSet(msg, 9, X_MSG_FT_INT8, &i8, 1);
    XmsgPropExtSet(msg, 10, X_MSG_FT_INT8_ARRAY, i8a, 2);
    XmsgPropExtSet(msg, 11, X_MSG_FT_REAL4, &r4, 1);
    XmsgPropExtSet(msg, 12, X_MSG_FT_REAL4_ARRAY, r4a, 2);
    XmsgPropExtSet(msg, 13, X_MSG_FT_REAL8, &r8, 1);
    XmsgPropExtSet(msg, -14, X_MSG_FT_REAL8_ARRAY, r8a, 2);
    XmsgPropExtSet(msg, 64, X_MSG_FT_GUID, &g, 1);
    const std::string want = "header extensions (256 bytes):\n"
                             "  key 1\n  char 'q'\n"
                             "  key 2\n  binary (3 bytes)\n"
                             "  key 3\n  str \"text\"\n"
                             "  key 4\n  str_array \"one\" \"two\"\n"
                             "  key 5\n  int2 -2\n"
                             "  key 6\n  int2_array 1 -1\n"
                             "  key 7\n  int4 -4\n"
                             "  key 8\n  int4_array 2 -2\n"
                             "  key 9\n  int8 -8000000000\n"
                             "  key 10\n  int8_array 3 -3\n"
                             "  key 11\n  real4 0.5\n"
                             "  key 12\n  real4_array 0.25 1.5\n"
                             "  key 13\n  real8 2.25\n"
                             "  key -14\n  real8_array 0.125 3\n"
                             "  key 64\n  guid {01020304-0506-0708-090a-0b0c0d0e0f10}\n";
    std::string first = PrintProps(msg);
    EXPECT_EQ(first, want);
    // The str_array's read moves the buffer's read position; a second print is the same.
    EXPECT_EQ(PrintProps(msg), first);

    EXPECT_FALSE(XmsgTestPrintExtProps(nullptr, CollectPrint));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgTestPrintExtProps(msg, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgDestroy(msg);
}

} // namespace
