// The field area: growth, the cursor, size words, by-reference and nested fields, and
// unknown values.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"
#include "tests/support/options.h"

namespace {

using plex::test::Descriptor;
using plex::test::FieldBytes;
using plex::test::kByRef;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::kUnknown;
using plex::test::NewMsg;

// ---- Growth

// Each buffer grows by XutBufGrow's rule, which a scratch buffer shows.
TEST(FieldGrowth, CapacitiesFollowTheBufferRule) {
    // With a pool size of zero, the message cannot take over a reused record that already has
    // larger buffers. It starts from the two 16-byte buffers asked for below, which match the
    // scratch buffers it is compared with.
    ASSERT_TRUE(plex::test::SetPoolSize(0));
    Xmsg msg = XmsgAllocInternal(4711, 16, 16, 0);
    ASSERT_NE(msg, nullptr);
    XutBuf fields = XutBufCreate(16);
    XutBuf values = XutBufCreate(16);
    for (int i = 0; i < 300; i++) {
        SCOPED_TRACE(i);
        // A 9-byte binary, placed 8-aligned: the append asks room for 9 + 8 bytes, which
        // the rule rounds up to 8.
        X_INT8 values_needed = msg->variable_data_buf.size + 24;
        // The room needed has to be worked out before this call, since the append moves size. On
        // the first pass size is 0 and 24 bytes are wanted, so the values buffer outgrows its 16
        // bytes at once. The value ends at 9, the next one starts at 16 and ends at 25, and the
        // third pass therefore asks for 49.
        ASSERT_TRUE(XmsgAppendBinary(msg, "123456789", 9));
        // One descriptor takes 16 bytes. Pass 0 needs 16 and fits the initial capacity, while pass
        // 1 needs 32 and forces the first growth of the descriptor buffer.
        X_INT8 fields_needed = static_cast<X_INT8>(16) * (i + 1);
        if (fields_needed > fields->allocated_size) {
            ASSERT_TRUE(XutBufGrow(fields, static_cast<X_INT4>(fields_needed)));
        }
        if (values_needed > values->allocated_size) {
            ASSERT_TRUE(XutBufGrow(values, static_cast<X_INT4>(values_needed)));
        }
        // Capacities are compared after each append, so a growth that comes one append early or
        // late fails at that index, even if both buffers would end up the same size.
        EXPECT_EQ(msg->field_data_buf.allocated_size, fields->allocated_size);
        EXPECT_EQ(msg->variable_data_buf.allocated_size, values->allocated_size);
    }
    XutBufDestroy(fields);
    XutBufDestroy(values);
    XmsgDestroy(msg);
}

// A real16 whose aligned place passes the end grows the buffer even when its unaligned
// size would fit.
TEST(FieldGrowth, SixteenAlignedValueAtTheEdge) {
    Xmsg msg = XmsgAllocInternal(4711, 64, 48, 0);
    ASSERT_TRUE(XmsgAppendBinary(msg, "0123456789abcdefghijklmnopqrstu", 31)); // 0..30, 8-aligned
    ASSERT_EQ(msg->variable_data_buf.size, 31);
    // The 31 bytes end at offset 31 and the next multiple of 16 is 32, so the value ends at 48.
    // Counted without the padding byte it would end at 47.
    ASSERT_TRUE(XmsgAppendReal16(msg, 2.0L)); // at 32..47
    Descriptor d = FieldBytes(msg, 1);
    EXPECT_EQ(d.offset, 32u);
    // A lower bound is enough here, because the append may reserve more than the value takes. The
    // exact end of the data is checked through size on the next line.
    EXPECT_GE(msg->variable_data_buf.allocated_size, 48);
    EXPECT_EQ(msg->variable_data_buf.size, 48);
    XmsgDestroy(msg);
}

TEST(FieldGrowth, ResizeFactorZeroStillEnds) {
    XutOption opt = plex::test::EnsureOption("_buffer_resize_factor", 4);
    ASSERT_NE(opt, nullptr);
    // A growth step scaled by zero adds nothing, so a loop that waits for enough room could spin
    // forever. Reaching the end of this test is therefore part of what it checks.
    ASSERT_TRUE(XutOptionSetNum(opt, 0.0));
    Xmsg msg = XmsgAllocInternal(4711, 16, 16, 0);
    // 200 fields need 3200 bytes of descriptors against an initial 16, so the growth path is taken
    // with the zero factor in force.
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(XmsgAppendStr(msg, "a string of some length"));
    EXPECT_EQ(msg->num_fields, 200);
    EXPECT_EQ(msg->field_data_buf.allocated_size % 16, 0);
    XmsgDestroy(msg);
}

// A message whose buffers wrap the caller's memory grows into memory of its own.
TEST(FieldGrowth, WrappedMemoryIsCopiedNotGrown) {
    Xmsg msg = XmsgAllocInternal(4711, 16, 16, 0);
    // The descriptor vector is twice as long as the capacity declared for it below. Its second
    // half stays zero and acts as a guard: a second descriptor written past byte 16 would show up
    // in the comparison with fields_before. The 0x77 fill does the same job for the values.
    std::vector<std::uint8_t> fields(32, 0), values(16, 0x77);
    ASSERT_TRUE(XmsgAppendInt4(msg, 5));
    std::memcpy(fields.data(), msg->field_data_buf.data, 16);
    // The descriptor has been copied out, so the message's own buffers can be released. They must
    // go before the pointers are replaced, or nothing would refer to them any more.
    XutFree(msg->field_data_buf.data);
    XutFree(msg->variable_data_buf.data);
    msg->field_data_buf.data = fields.data();
    msg->field_data_buf.allocated_size = 16;
    msg->field_data_buf.is_static = 1;
    msg->variable_data_buf.data = values.data();
    msg->variable_data_buf.allocated_size = 16;
    // Four bytes are declared as used, so growth has contents to carry over. The memcmp further
    // down looks for exactly those four 0x77 bytes in the new buffer.
    msg->variable_data_buf.size = 4;
    msg->variable_data_buf.is_static = 1;
    std::vector<std::uint8_t> fields_before = fields, values_before = values;
    // This one append makes both buffers grow. The second descriptor needs 32 bytes where 16 are
    // declared, and the text with its terminator takes 26, more than the whole values buffer.
    ASSERT_TRUE(XmsgAppendStr(msg, "longer than sixteen bytes"));
    EXPECT_EQ(fields, fields_before);
    EXPECT_EQ(values, values_before);
    EXPECT_NE(msg->field_data_buf.data, fields.data());
    // is_static must be cleared along with the move. The new memory belongs to the message, and a
    // flag left set would still describe it as the caller's.
    EXPECT_EQ(msg->field_data_buf.is_static, 0);
    EXPECT_EQ(msg->variable_data_buf.is_static, 0);
    EXPECT_EQ(std::memcmp(msg->variable_data_buf.data, values.data(), 4), 0);
    EXPECT_EQ(FieldBytes(msg, 0).type, 7);
    EXPECT_EQ(msg->num_fields, 2);
    XmsgDestroy(msg);
}

TEST(FieldGrowth, ExpandChecks) {
    Xmsg msg = NewMsg();
    EXPECT_FALSE(XmsgExpand(msg, -1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_FALSE(XmsgExpand(msg, INT_MAX));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_TRUE(XmsgExpand(msg, 5000));
    // The message is empty, so room for 5000 more bytes means a capacity of at least 5000. The
    // exact figure is left to the growth rule.
    EXPECT_GE(msg->variable_data_buf.allocated_size, 5000);
    msg->read_only = 1;
    EXPECT_FALSE(XmsgExpand(msg, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    // XmsgDestroy refuses a read-only message, as the nested message test shows, so the flag is
    // cleared before the cleanup.
    msg->read_only = 0;
    XmsgDestroy(msg);
}

// Sizes count bytes of the descriptor buffer, which starts at 1024. Asking for less than the
// current capacity is an error rather than a shrink, so 1000 fails while 1024 succeeds and changes
// nothing. A size in between is rounded up, 1500 to 2048, and 4096 is taken as it is. A refused
// size leaves the capacity at 1024.
TEST(FieldGrowth, SetDataMaxAsATable) {
    struct Case {
        X_INT4 size;
        bool ok;
        X_INT4 error;
        X_INT4 capacity;
    } cases[] = {
        {-1, false, X_ERR_VALUE_TOO_SMALL, 1024},
        {1000, false, X_ERR_VALUE_TOO_SMALL, 1024},
        {1024, true, 0, 1024},
        {1500, true, 0, 2048},
        {4096, true, 0, 4096},
        {(1 << 30) + 1, false, X_ERR_VALUE_TOO_LARGE, 1024},
        {INT_MAX, false, X_ERR_VALUE_TOO_LARGE, 1024},
    };
    ASSERT_TRUE(plex::test::SetPoolSize(0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Xmsg msg = NewMsg();
        ASSERT_TRUE(XmsgAppendInt4(msg, 99));
        ASSERT_EQ(msg->field_data_buf.allocated_size, 1024);
        EXPECT_EQ(XmsgSetDataMax(msg, c.size), c.ok ? TRUE : FALSE);
        // The error number is compared for failing rows alone. The 0 in the successful rows is a
        // filler, as the test does not expect success to reset the last error.
        if (!c.ok) {
            EXPECT_EQ(XutErrNumGet(), c.error);
        }
        EXPECT_EQ(msg->field_data_buf.allocated_size, c.capacity);
        EXPECT_EQ(FieldBytes(msg, 0).type, 7) << "the contents stay";
        XmsgDestroy(msg);
    }
}

TEST(FieldCursor, SetCurrent) {
    Xmsg msg = NewMsg();
    // An empty message has no valid position, so even index 0 is refused.
    EXPECT_FALSE(XmsgSetCurrent(msg, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    for (int i = 0; i < 3; i++)
        XmsgAppendInt4(msg, i);
    // Index 3 is one past the last of the three fields. The cursor cannot be set to the end
    // position this way.
    for (X_INT4 bad : {-1, 3, INT_MAX}) {
        EXPECT_FALSE(XmsgSetCurrent(msg, bad));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    ASSERT_TRUE(XmsgSetCurrent(msg, 2));
    // The cursor is kept as a byte offset into the descriptor buffer, not as an index: field 2
    // lies at 2 * 16 = 32.
    EXPECT_EQ(msg->field_data_buf.read_position, 32);
    // A read-only message may be positioned.
    msg->read_only = 1;
    EXPECT_TRUE(XmsgSetCurrent(msg, 1));
    EXPECT_EQ(msg->field_data_buf.read_position, 16);
    msg->read_only = 0;
    XmsgAppendInt4(msg, 3);
    EXPECT_EQ(msg->field_data_buf.read_position, 16) << "appends leave the cursor";
    XmsgDestroy(msg);
}

// ---- By reference

TEST(FieldByRef, AddressFlagsAndHandle) {
    Xmsg msg = NewMsg();
    auto *heap = new X_INT8[4]{1, 2, 3, 4};
    char text[] = "caller's text";
    XmsgField field = nullptr;
    ASSERT_TRUE(XmsgAppendInt8ArrayPtr(msg, heap, 4, &field));
    // The handle is the address of the descriptor itself, so it is valid just as long as the
    // descriptor buffer stays where it is.
    EXPECT_EQ(field, reinterpret_cast<XmsgField>(msg->field_data_buf.data));
    Descriptor d = FieldBytes(msg, 0);
    EXPECT_EQ(d.type, 10);
    EXPECT_EQ(d.flags & 0x07, kByRef);
    EXPECT_EQ(d.size, 32u);
    EXPECT_EQ(d.pointer, reinterpret_cast<std::uint64_t>(heap)) << "all 64 bits of it";
    EXPECT_EQ(msg->fragmented, 1);
    // The handle argument is optional, and null is accepted when the caller does not need it. The
    // size recorded for the text includes the terminator, 13 + 1 = 14.
    ASSERT_TRUE(XmsgAppendStrPtr(msg, text, nullptr));
    EXPECT_EQ(FieldBytes(msg, 1).size, sizeof text);
    // The caller's data outlive the message untouched, and a clone shares them.
    Xmsg clone = XmsgClone(msg);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(FieldBytes(clone, 0).pointer, reinterpret_cast<std::uint64_t>(heap));
    EXPECT_TRUE(XmsgDestroy(msg));
    EXPECT_TRUE(XmsgDestroy(clone));
    EXPECT_EQ(heap[3], 4);
    EXPECT_STREQ(text, "caller's text");
    // The test still owns the array after both messages are gone. Had either XmsgDestroy freed it,
    // this would be a second free.
    delete[] heap;
}

TEST(FieldByRef, SetFieldSizePerType) {
    Xmsg msg = NewMsg();
    X_INT2 i2[4] = {};
    X_INT4 i4[4] = {};
    X_INT8 i8[4] = {};
    X_REAL16 r16[4] = {};
    XutGuid g[4] = {};
    char s[] = "hello";
    X_STR strs[2] = {s, s};
    struct Case {
        const char *what;
        XmsgField field;
        X_INT4 count;
        X_UINT4 size;
    };
    // Each row gives the count passed to XmsgSetFieldSize and the byte size expected from it. Text
    // adds a terminator (5 becomes 6), binary takes the count as bytes, and numeric and guid
    // arrays multiply by the element size (3 int8 values give 24). Binary goes from 6 to 7, which
    // is allowed because the field refers to the caller's data.
    std::vector<Case> cases;
    XmsgField f = nullptr;
    XmsgAppendStrPtr(msg, s, &f);
    cases.push_back({"str", f, 5, 6});
    XmsgAppendUtf8Ptr(msg, s, &f);
    cases.push_back({"utf8", f, 3, 4});
    XmsgAppendBinaryPtr(msg, s, 6, &f);
    cases.push_back({"binary", f, 7, 7});
    XmsgAppendInt2ArrayPtr(msg, i2, 4, &f);
    cases.push_back({"int2", f, 3, 6});
    XmsgAppendInt4ArrayPtr(msg, i4, 4, &f);
    cases.push_back({"int4", f, 3, 12});
    XmsgAppendBoolArrayPtr(msg, i4, 4, &f);
    cases.push_back({"bool", f, 3, 12});
    XmsgAppendInt8ArrayPtr(msg, i8, 4, &f);
    cases.push_back({"int8", f, 3, 24});
    XmsgAppendReal16ArrayPtr(msg, r16, 4, &f);
    cases.push_back({"real16", f, 3, 48});
    XmsgAppendGuidArrayPtr(msg, g, 4, &f);
    cases.push_back({"guid", f, 3, 48});
    XmsgAppendStrArrayPtr(msg, strs, 2, &f);
    cases.push_back({"str_array counts elements", f, 5, 5});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Handles stay valid: the descriptor buffer has room for all of them.
        ASSERT_TRUE(XmsgSetFieldSize(c.field, c.count));
        EXPECT_EQ(c.field->size, c.size);
    }
    Xmsg other = NewMsg();
    ASSERT_TRUE(XmsgAppendMsgPtr(msg, other, &f));
    // A single message has no element count or length that could be changed, so the call fails on
    // the type although the handle and the count are valid.
    EXPECT_FALSE(XmsgSetFieldSize(f, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    EXPECT_FALSE(XmsgSetFieldSize(nullptr, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgSetFieldSize(cases[0].field, -1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    XmsgDestroy(msg);
    XmsgDestroy(other);
}

// Only a field that refers to the caller's data may be declared larger.
TEST(FieldByRef, CopiedFieldsMayOnlyShrink) {
    Xmsg msg = NewMsg();
    ASSERT_TRUE(XmsgAppendStr(msg, "abc"));          // inline, size 4
    ASSERT_TRUE(XmsgAppendStr(msg, "abcdefghijkl")); // placed, size 13
    auto *inline_field = reinterpret_cast<XmsgField>(msg->field_data_buf.data);
    // Descriptors lie back to back, so adding one to the handle of field 0 gives field 1.
    XmsgField placed = inline_field + 1;
    EXPECT_FALSE(XmsgSetFieldSize(inline_field, 8));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_FALSE(XmsgSetFieldSize(placed, 100));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(placed->size, 13u);
    // The length excludes the terminator, so 5 is stored as 6, below the 13 bytes held. In the
    // same way, 3 for the inline field comes to 4, its present size, which does not count as
    // growth.
    EXPECT_TRUE(XmsgSetFieldSize(placed, 5));
    EXPECT_EQ(placed->size, 6u);
    EXPECT_TRUE(XmsgSetFieldSize(inline_field, 3));
    XmsgDestroy(msg);
}

TEST(FieldByRef, ArgumentErrors) {
    Xmsg msg = NewMsg();
    X_INT4 i4[1] = {};
    XmsgField f = nullptr;
    EXPECT_FALSE(XmsgAppendInt4ArrayPtr(msg, nullptr, 1, &f));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgAppendInt4ArrayPtr(msg, i4, -1, &f));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_FALSE(XmsgAppendStrPtr(msg, nullptr, &f));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgAppendXmlPtr(msg, nullptr, &f));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgAppendMsgPtr(msg, msg, &f));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // The message itself stands second in the list. With a count of 2 the array is refused, and
    // with a count of 1 the same list is accepted further down because the bad entry is no longer
    // covered.
    Xmsg list[2] = {NewMsg(), msg};
    EXPECT_FALSE(XmsgAppendMsgArrayPtr(msg, list, 2, &f));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // None of the refused calls may leave a trace: no descriptor is added, and the fragmented flag
    // stays clear.
    EXPECT_EQ(msg->num_fields, 0);
    EXPECT_EQ(msg->fragmented, 0);
    ASSERT_TRUE(XmsgAppendMsgArrayPtr(msg, list, 1, &f));
    EXPECT_EQ(f->size, 1u);
    XmsgDestroy(list[0]);
    XmsgDestroy(msg);
}

// ---- Nested messages

TEST(FieldNested, StoredCopyIsReadOnlyAndIndependent) {
    Xmsg outer = NewMsg();
    Xmsg inner = NewMsg();
    ASSERT_TRUE(XmsgAppendStr(inner, "inner value here"));
    EXPECT_FALSE(XmsgAppendMsg(outer, outer));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // The copy takes a pooled record with larger buffers: it still counts as full.
    XmsgDestroy(NewMsg());
    ASSERT_TRUE(XmsgAppendMsg(outer, inner));
    Descriptor d = FieldBytes(outer, 0);
    EXPECT_EQ(d.type, 17);
    EXPECT_EQ(d.flags & 0x07, 0u) << "owned";
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(d.char_format, XutGetCharFormatSystemDefault());
    Xmsg copy = plex::test::FieldAt(outer, 0)->u.msg_ptr;
    ASSERT_NE(copy, inner);
    EXPECT_EQ(copy->read_only, 1);
    EXPECT_EQ(copy->variable_data_buf.allocated_size, copy->variable_data_buf.size)
        << "its buffers count as full";
    // The copy belongs to the outer message, which frees it in its own XmsgDestroy. Refusing to
    // destroy it or to count a reference through the bare handle keeps that ownership single.
    EXPECT_FALSE(XmsgDestroy(copy));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    EXPECT_FALSE(XmsgIncrRefCount(copy));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    ASSERT_TRUE(XmsgAppendInt4(inner, 5));
    EXPECT_EQ(copy->num_fields, 1) << "later changes of the source do not reach it";
    XmsgDestroy(inner);
    EXPECT_FALSE(XmsgAppendMsg(outer, inner));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    EXPECT_TRUE(XmsgDestroy(outer)); // frees the copy (asan)
}

TEST(FieldNested, ArraysAppendAllOrNothing) {
    Xmsg outer = NewMsg();
    Xmsg a = NewMsg(), b = NewMsg();
    XmsgAppendInt4(a, 1);
    // The bad entry comes after a good one, so an implementation that appends while it checks
    // would have handled the first message already. The null case below is built the same way, and
    // num_fields must still be 0 after both.
    Xmsg with_self[3] = {a, outer, b};
    EXPECT_FALSE(XmsgAppendMsgArray(outer, with_self, 3));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    Xmsg with_null[2] = {a, nullptr};
    EXPECT_FALSE(XmsgAppendMsgArray(outer, with_null, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(outer->num_fields, 0);
    Xmsg good[2] = {a, b};
    ASSERT_TRUE(XmsgAppendMsgArray(outer, good, 2));
    Descriptor d = FieldBytes(outer, 0);
    EXPECT_EQ(d.type, 18);
    EXPECT_EQ(d.size, 2u);
    // The field holds an array of message handles rather than one message. Its elements are
    // read-only copies, like a single nested message.
    auto *copies = static_cast<Xmsg *>(plex::test::FieldAt(outer, 0)->u.fragmented_value);
    EXPECT_EQ(copies[0]->read_only, 1);
    EXPECT_EQ(copies[0]->num_fields, 1);
    // A count of zero is valid and still adds a field, with size 0.
    ASSERT_TRUE(XmsgAppendMsgArray(outer, good, 0));
    EXPECT_EQ(FieldBytes(outer, 1).size, 0u);
    XmsgDestroy(a);
    XmsgDestroy(b);
    XmsgDestroy(outer);
}

// ---- Unknown values

TEST(FieldUnknown, EveryCode) {
    // The range runs past the known codes on purpose, so that accepted and refused codes are both
    // met. XmsgFtToStr also names codes that are no field types, 19 to 31 and 66 to 69, and these
    // have to be taken out by hand.
    for (X_INT4 code = 0; code <= 80; code++) {
        SCOPED_TRACE(code);
        Xmsg msg = NewMsg();
        X_CONST_STR name = nullptr;
        bool field_type =
            XmsgFtToStr(code, &name) && !(code >= 19 && code <= 31) && !(code >= 66 && code <= 69);
        if (!field_type) {
            EXPECT_FALSE(XmsgAppendUnknown(msg, code));
            EXPECT_EQ(XutErrNumGet(), X_ERR_FIELD_TYPE_INVALID);
            EXPECT_EQ(msg->num_fields, 0);
            XmsgDestroy(msg);
            continue;
        }
        ASSERT_TRUE(XmsgAppendUnknown(msg, code));
        ASSERT_EQ(msg->num_fields, 1);
        Descriptor d = FieldBytes(msg, 0);
        EXPECT_EQ(d.type, code);
        EXPECT_NE(d.flags & kUnknown, 0u);
        std::uint32_t want = 0;
        // An unknown value still carries the size of its type. Code 7, which XmsgAppendInt4
        // writes, expects 4. Codes not listed expect 0, among them 10, 17 and 18, the int8 array,
        // the message and the message array.
        switch (code) {
        case 1:
        case 2:
        case 3:
        case 73:
        case 70:
        case 77:
            want = 1;
            break;
        case 4:
        case 74:
            want = 8;
            break;
        case 5:
            want = 2;
            break;
        case 7:
        case 11:
        case 75:
            want = 4;
            break;
        case 9:
        case 13:
        case 71:
            want = 8;
            break;
        case 15:
        case 64:
            want = 16;
            break;
        default:
            want = 0;
        }
        EXPECT_EQ(d.size, want);
        // A message field has no spare value to mark as unknown, so it holds a small message of
        // type -40 with a single string. Comparing 8 bytes covers the 7 letters and the
        // terminator.
        if (code == 17) {
            Xmsg info = plex::test::FieldAt(msg, 0)->u.msg_ptr;
            EXPECT_EQ(info->type_num, -40);
            ASSERT_EQ(info->num_fields, 1);
            Descriptor s = FieldBytes(info, 0);
            EXPECT_EQ(s.type, 3);
            EXPECT_EQ(std::memcmp(s.value, "UNKNOWN", 8), 0);
        }
        XmsgDestroy(msg);
    }
}

} // namespace
