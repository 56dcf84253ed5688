// Readers whose allocations are refused, one after another: each refused run fails with
// 30 and leaves the field as it was, so that a later read succeeds.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/core/alloc.h"
#include "tests/messages/msg_support.h"
#include "tests/support/output.h"
#include "tests/support/packet.h"

namespace {

using plex::test::FieldAreaBuilder;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::PacketBuilder;
using plex::test::Received;
using Bytes = std::vector<std::uint8_t>;

constexpr X_UINT2 kUcs2 = 25000;

Bytes Descriptors(Xmsg m) {
    return Bytes(m->field_data_buf.data, m->field_data_buf.data + m->field_data_buf.size);
}

// Makes a fresh message with make, then runs read on it with its first, second, ...
// allocation refused until it succeeds.
void Sweep(const std::function<Xmsg()> &make, const std::function<bool(Xmsg)> &read) {
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    plex::test::OutputCapture quiet;
    bool done = false;
    for (long n = 1; n < 200 && !done; n++) {
        Xmsg m = make();
        ASSERT_NE(m, nullptr);
        Bytes before = Descriptors(m);
        plex::core::FailNthAllocation(n);
        XutErrNumSet(X_ERR_NONE);
        bool ok = read(m);
        X_INT4 error = XutErrNumGet();
        bool refused = plex::core::FailNthAllocation(0);
        if (!refused) {
            EXPECT_TRUE(ok) << "run " << n << " error " << error;
            done = true;
        } else {
            SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, X_ERR_NO_MEMORY);
            EXPECT_EQ(Descriptors(m), before);
            EXPECT_TRUE(read(m)) << "a later read succeeds";
        }
        XmsgDestroy(m);
    }
    EXPECT_TRUE(done);
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

Xmsg TextsInto(X_UINT2 target) {
    FieldAreaBuilder b(false);
    b.Placed(X_MSG_FT_STR, "abcdefghij", 11, 1);
    Bytes block = plex::test::StringBlock({"one", "two"}, false);
    b.Placed(X_MSG_FT_STR_ARRAY, block.data(), static_cast<std::uint32_t>(block.size()), 8);
    Xmsg m = Received(b, false);
    XmsgSetCharFormat(m, target);
    return m;
}

TEST(MsgReadAlloc, TextConversionRefused) {
    // Loads the mapping tables before the sweep.
    Xmsg warm = TextsInto(kUcs2);
    X_STR s = nullptr;
    ASSERT_TRUE(XmsgNextStr(warm, &s));
    XmsgDestroy(warm);
    Sweep([] { return TextsInto(kUcs2); },
          [](Xmsg m) {
              X_STR text = nullptr;
              XmsgSetCurrent(m, 0);
              return XmsgNextStr(m, &text) && text != nullptr;
          });
    Sweep([] { return TextsInto(kUcs2); },
          [](Xmsg m) {
              X_STR *array = nullptr;
              X_INT4 n = 0;
              XmsgSetCurrent(m, 1);
              return XmsgNextStrArray(m, &array, &n) && n == 2;
          });
}

Bytes NestedPacket() {
    FieldAreaBuilder area(false);
    std::uint8_t four[4] = {7, 0, 0, 0};
    area.Inline(X_MSG_FT_INT4, 4, four, 4, kInline | plex::test::kRealIeee);
    area.Placed(X_MSG_FT_STR, "nested", 7, 1);
    PacketBuilder pb(false);
    pb.DefaultExt().Area(area);
    return pb.Bytes();
}

Xmsg WithNested() {
    FieldAreaBuilder b(false);
    Bytes nested = NestedPacket();
    // An IEEE writer's fields.
    constexpr unsigned kIeee = kOffset | plex::test::kRealIeee;
    b.Placed(X_MSG_FT_MSG, nested.data(), static_cast<std::uint32_t>(nested.size()), 8, kIeee);
    Bytes block = plex::test::PacketBlock({nested, nested}, false);
    b.Placed(X_MSG_FT_MSG_ARRAY, block.data(), static_cast<std::uint32_t>(block.size()), 8, kIeee);
    b.Placed(X_MSG_FT_XML, "<a>b</a>", 9, 1);
    return Received(b, false);
}

TEST(MsgReadAlloc, NestedBuildsAndXmlRefused) {
    Sweep(WithNested, [](Xmsg m) {
        Xmsg nested = nullptr;
        XmsgSetCurrent(m, 0);
        return XmsgNextMsg(m, &nested) && nested != nullptr;
    });
    Sweep(WithNested, [](Xmsg m) {
        Xmsg *array = nullptr;
        X_INT4 n = 0;
        XmsgSetCurrent(m, 1);
        return XmsgNextMsgArray(m, &array, &n) && n == 2;
    });
    Sweep(WithNested, [](Xmsg m) {
        XutXml xml = nullptr;
        XmsgSetCurrent(m, 2);
        return XmsgNextXml(m, &xml) && xml != nullptr;
    });
}

TEST(MsgReadAlloc, GrowthOfAPinnedBufferRefused) {
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    plex::test::OutputCapture quiet;
    std::vector<X_INT4> filler(300, 9);
    for (long n = 1; n < 20; n++) {
        Xmsg m = WithNested();
        X_PTR area = nullptr;
        XutXml xml = nullptr;
        ASSERT_TRUE(XmsgGetDataPtr(m, &area));
        ASSERT_TRUE(XmsgSetCurrent(m, 2));
        ASSERT_TRUE(XmsgNextXml(m, &xml));
        X_INT4 fields = m->num_fields;
        plex::core::FailNthAllocation(n);
        bool ok = XmsgAppendInt4Array(m, filler.data(), 300);
        X_INT4 error = XutErrNumGet();
        bool refused = plex::core::FailNthAllocation(0);
        X_STR text = nullptr;
        ASSERT_TRUE(XutXmlGetStr(xml, &text));
        EXPECT_STREQ(text, "<a>b</a>");
        EXPECT_EQ(static_cast<X_UCHAR *>(area)[0], X_MSG_FT_MSG);
        if (!refused) {
            EXPECT_TRUE(ok);
            XmsgDestroy(m);
            break;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, X_ERR_NO_MEMORY);
        EXPECT_EQ(m->num_fields, fields);
        XmsgDestroy(m);
    }
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

} // namespace
