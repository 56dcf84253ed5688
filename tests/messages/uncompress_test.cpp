// The uncompression of received compressed bodies, built by hand in either byte order,
// and every corrupt variant refused with the message left as it was.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/diag/out.h"
#include "plugins/compressor_zlib/zlib_driver.h"
#include "tests/messages/msg_support.h"
#include "tests/support/options.h"
#include "tests/support/output.h"

namespace {

using plex::test::Compressed;
using plex::test::Descriptor;
using plex::test::FieldAreaBuilder;
using plex::test::FieldBytes;
using plex::test::kInline;
using plex::test::kOffset;

// Each test calls this before it touches a compressed body: the driver is registered first, and
// then the option selects it by name.
void UseZlib() {
    plexZlibDriverRegister();
    XutOption opt = plex::test::EnsureOption("Compression_Name", X_OPTION_STRING);
    ASSERT_TRUE(XutOptionSetStr(opt, "zlib"));
}

// Three fields: an int4 inline, a str placed, an int2 array placed.
FieldAreaBuilder Sample(bool big) {
    FieldAreaBuilder b(big);
    std::uint8_t four[4] = {0x01, 0x02, 0x03, 0x04};
    b.Inline(7, 4, four, 4);
    // The 21 bytes are 20 characters and the closing NUL, which counts as part of a str.
    b.Placed(3, "a string of the body", 21, 1);
    std::uint8_t shorts[6] = {0, 1, 0, 2, 0, 3};
    // Alignment 2 moves the array from offset 21 to 22, leaving one byte of padding after the
    // string.
    b.Placed(6, shorts, 6, 2);
    return b;
}

void ExpectSample(Xmsg msg, const FieldAreaBuilder &b) {
    ASSERT_EQ(msg->num_fields, 3);
    EXPECT_EQ(msg->header_flags & X_MSG_HEADER_COMPRESSED, 0);
    // Three descriptors of 16 bytes each.
    EXPECT_EQ(msg->field_data_buf.size, 48);
    EXPECT_EQ(msg->variable_data_buf.read_position, 0);
    EXPECT_EQ(msg->variable_data_buf.size, static_cast<X_INT4>(b.var().size()));
    // The value bytes stay exactly as sent; only the descriptors are converted to this platform's
    // byte order.
    EXPECT_EQ(std::memcmp(msg->variable_data_buf.data, b.var().data(), b.var().size()), 0);
    // In this platform's byte order now; the values as they were sent.
    Descriptor d0 = FieldBytes(msg, 0), d1 = FieldBytes(msg, 1), d2 = FieldBytes(msg, 2);
    EXPECT_EQ(d0.size, 4u);
    EXPECT_EQ(d0.char_format, 437u);
    const std::uint8_t four[4] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(std::memcmp(d0.value, four, 4), 0);
    EXPECT_EQ(d1.size, 21u);
    EXPECT_EQ(d1.offset, 0u);
    EXPECT_EQ(d2.size, 6u);
    EXPECT_EQ(d2.offset, 22u);
}

TEST(MsgUncompress, BothByteOrders) {
    UseZlib();
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian sender" : "little-endian sender");
        FieldAreaBuilder b = Sample(big);
        Xmsg msg = Compressed(b.Body(), b.fields());
        ASSERT_TRUE(XmsgUncompress(msg));
        ExpectSample(msg, b);
        // Bit 0x08 records that the value itself is still big-endian, so a later reader knows to
        // swap it.
        EXPECT_EQ((FieldBytes(msg, 0).flags & 0x08) != 0, big) << "the value's own format";
        // The first call cleared the compressed flag, so a second one is refused and does not try
        // to uncompress plain values.
        EXPECT_FALSE(XmsgUncompress(msg));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID) << "no longer compressed";
        XmsgDestroy(msg);
    }
}

// A body over the caller's memory (refer mode) moves to memory of the message's own; an
// owned buffer large enough is kept.
TEST(MsgUncompress, BodyOverCallerMemoryAndOwnedBody) {
    UseZlib();
    FieldAreaBuilder b = Sample(false);
    std::vector<std::uint8_t> memory;
    // In refer mode the message's body is the caller's vector itself, so memory has to outlive the
    // message.
    Xmsg referred = Compressed(b.Body(), b.fields(), true, &memory);
    std::vector<std::uint8_t> before = memory;
    ASSERT_TRUE(XmsgUncompress(referred));
    ExpectSample(referred, b);
    // Uncompressing must not write into the caller's bytes, even though the message pointed at
    // them.
    EXPECT_EQ(memory, before);
    EXPECT_EQ(referred->variable_data_buf.is_static, 0);
    XmsgDestroy(referred);

    std::vector<std::uint8_t> body = b.Body();
    body.resize(body.size() + 200, 0); // room enough for the values
    Xmsg owned = Compressed(body, b.fields());
    // The padding only makes the buffer larger. The size is set back to the real body, so the 200
    // zeros are not taken as part of the compressed data.
    owned->variable_data_buf.size = static_cast<X_INT4>(b.Body().size());
    X_UCHAR *data = owned->variable_data_buf.data;
    ASSERT_TRUE(XmsgUncompress(owned));
    // The same address shows that the values were put into the existing buffer and no new one was
    // made.
    EXPECT_EQ(owned->variable_data_buf.data, data);
    ExpectSample(owned, b);
    XmsgDestroy(owned);
}

// Fields are touched only after the body is uncompressed.
TEST(MsgUncompress, AppendUncompressesFirst) {
    UseZlib();
    FieldAreaBuilder b = Sample(true);
    Xmsg msg = Compressed(b.Body(), b.fields());
    // The new field can only be added once the three received descriptors are in place, so it
    // becomes the fourth and the offsets of the others do not move.
    ASSERT_TRUE(XmsgAppendInt4(msg, 5));
    EXPECT_EQ(msg->num_fields, 4);
    EXPECT_EQ(FieldBytes(msg, 2).offset, 22u);
    XmsgDestroy(msg);
}

struct Corrupt {
    const char *what;
    // Returns the body and writes the field count through the pointer, because the count travels
    // outside the body and some cases falsify only the count.
    std::function<std::vector<std::uint8_t>(int *fields)> body;
    X_INT4 error;
};

std::vector<std::uint8_t> Of(const FieldAreaBuilder &b, int *fields) {
    *fields = b.fields();
    return b.Body();
}

std::vector<Corrupt> CorruptBodies() {
    return {
        {"four bytes",
         [](int *n) {
             *n = 0;
             // The compressed data starts at index 5, after the format byte and the stated length,
             // so four bytes are one too few for even the header.
             return std::vector<std::uint8_t>{0, 0, 0, 0};
         },
         X_ERR_MSG_CORRUPT},
        {"integer format 2",
         [](int *n) {
             auto body = Of(Sample(false), n);
             body[0] = 2;
             return body;
         },
         X_ERR_MSG_CORRUPT},
        {"negative field count",
         [](int *n) {
             auto body = Of(Sample(false), n);
             *n = -1;
             return body;
         },
         X_ERR_MSG_CORRUPT},
        {"stated length below the descriptors",
         [](int *n) {
             FieldAreaBuilder b = Sample(false);
             *n = b.fields();
             // Three descriptors need 48 bytes, so a total of 40 cannot hold them.
             return b.Body(40);
         },
         X_ERR_MSG_CORRUPT},
        {"stated length above 2^31 - 1",
         [](int *n) {
             FieldAreaBuilder b = Sample(false);
             *n = b.fields();
             // 0x80000000 is 2^31, the first length that no longer fits a signed 32-bit size.
             return b.Body(0x80000000LL);
         },
         X_ERR_MSG_CORRUPT},
        {"stated length one more",
         [](int *n) {
             FieldAreaBuilder b = Sample(false);
             *n = b.fields();
             // The data ends one byte before the stated length; the next case has one byte too
             // many. The two lengths must agree exactly.
             return b.Body(static_cast<long long>(b.area().size()) + 1);
         },
         X_ERR_MSG_CORRUPT},
        {"stated length one less",
         [](int *n) {
             FieldAreaBuilder b = Sample(false);
             *n = b.fields();
             return b.Body(static_cast<long long>(b.area().size()) - 1);
         },
         X_ERR_MSG_CORRUPT},
        {"field count above the descriptors",
         [](int *n) {
             auto body = Of(Sample(false), n);
             *n = 4;
             // Four descriptors would take 64 bytes, which still fits into 48 bytes of descriptors
             // and 28 of values, so a length check alone does not catch this; the fourth would be
             // read out of the string.
             return body;
         },
         X_ERR_MSG_CORRUPT},
        {"not a zlib stream",
         [](int *n) {
             *n = 0;
             std::vector<std::uint8_t> body(45, 0);
             body[1] = 16;
             // Fills everything after the header with bytes that are no zlib data. The header
             // itself is acceptable, so the failure comes from the driver and has a different
             // error number.
             for (size_t i = 5; i < body.size(); i++)
                 body[i] = static_cast<std::uint8_t>(i * 37);
             return body;
         },
         X_ERR_VALUE_INVALID},
        {"grammar word as a type",
         [](int *n) { return Of(FieldAreaBuilder(false).Raw(19, kInline, 4, 0), n); },
         X_ERR_MSG_CORRUPT},
        {"code 66", [](int *n) { return Of(FieldAreaBuilder(false).Raw(66, kInline, 4, 0), n); },
         X_ERR_MSG_CORRUPT},
        {"no location flag: an owned pointer of the peer's",
         [](int *n) { return Of(FieldAreaBuilder(false).Raw(2, 0, 4, 0x41414141), n); },
         X_ERR_MSG_CORRUPT},
        {"both location flags",
         [](int *n) { return Of(FieldAreaBuilder(false).Raw(7, kInline | kOffset, 4, 0), n); },
         X_ERR_MSG_CORRUPT},
        {"by reference",
         [](int *n) { return Of(FieldAreaBuilder(false).Raw(2, kInline | 0x04, 4, 0), n); },
         X_ERR_MSG_CORRUPT},
        {"bit 7",
         [](int *n) { return Of(FieldAreaBuilder(false).Raw(7, kInline | 0x80, 4, 0), n); },
         X_ERR_MSG_CORRUPT},
        {"inline size 9",
         [](int *n) { return Of(FieldAreaBuilder(false).Raw(2, kInline, 9, 0), n); },
         X_ERR_MSG_CORRUPT},
        {"inline real16",
         [](int *n) { return Of(FieldAreaBuilder(false).Raw(15, kInline, 8, 0), n); },
         X_ERR_MSG_CORRUPT},
        {"inline guid_array",
         [](int *n) { return Of(FieldAreaBuilder(false).Raw(65, kInline, 0, 0), n); },
         X_ERR_MSG_CORRUPT},
        {"offset past the values",
         [](int *n) {
             FieldAreaBuilder b(false);
             // The values take 8 bytes, and 4 bytes at offset 6 would end at 10. The offset alone
             // lies inside, so offset and size must be checked together.
             b.Placed(2, "12345678", 8, 8).Raw(2, kOffset, 4, 6);
             return Of(b, n);
         },
         X_ERR_MSG_CORRUPT},
        {"offset near 2^32",
         [](int *n) {
             FieldAreaBuilder b(false);
             // 0xfffffff8 + 16 wraps around to 8 in 32 bits, exactly the size of the values, so a
             // sum made in 32 bits would let this through.
             b.Placed(2, "12345678", 8, 8).Raw(2, kOffset, 16, 0xfffffff8u);
             return Of(b, n);
         },
         X_ERR_MSG_CORRUPT},
        {"int4_array of 6 bytes",
         [](int *n) {
             std::uint8_t six[6] = {};
             // 6 bytes are not a whole number of 4-byte elements.
             return Of(FieldAreaBuilder(false).Inline(8, 6, six, 6), n);
         },
         X_ERR_MSG_CORRUPT},
        {"guid_array of 20 bytes",
         [](int *n) {
             std::uint8_t bytes[20] = {};
             // 20 bytes are one 16-byte element and a quarter of another.
             return Of(FieldAreaBuilder(false).Placed(65, bytes, 20, 16), n);
         },
         X_ERR_MSG_CORRUPT},
        {"str without its NUL",
         [](int *n) { return Of(FieldAreaBuilder(false).Placed(3, "abcdefghij", 10, 1), n); },
         X_ERR_MSG_CORRUPT},
        {"inline str without its NUL",
         [](int *n) { return Of(FieldAreaBuilder(false).Inline(3, 4, "abcd", 4), n); },
         X_ERR_MSG_CORRUPT},
        {"empty xml", [](int *n) { return Of(FieldAreaBuilder(false).Inline(70, 0, "", 0), n); },
         X_ERR_MSG_CORRUPT},
        {"big-endian offset past the values",
         [](int *n) {
             FieldAreaBuilder b(true);
             // 7 + 4 = 11 is past the 8 bytes of values. The check must use the offset after it
             // has been converted from the sender's byte order.
             b.Placed(2, "12345678", 8, 8).Raw(2, kOffset, 4, 7);
             return Of(b, n);
         },
         X_ERR_MSG_CORRUPT},
    };
}

TEST(MsgUncompress, CorruptBodiesLeaveTheMessageAsItWas) {
    UseZlib();
    for (const Corrupt &c : CorruptBodies()) {
        SCOPED_TRACE(c.what);
        int fields = 0;
        std::vector<std::uint8_t> body = c.body(&fields);
        Xmsg msg = Compressed(body, fields);
        ASSERT_NE(msg, nullptr);
        X_INT4 var_size = msg->variable_data_buf.size;
        X_UCHAR *var = msg->variable_data_buf.data;
        plex::test::OutputCapture out;
        // The second attempt must fail in just the same way, which shows that the first one left
        // nothing half done.
        for (int attempt = 0; attempt < 2; attempt++) {
            EXPECT_FALSE(XmsgUncompress(msg));
            EXPECT_EQ(XutErrNumGet(), c.error);
            EXPECT_NE(msg->header_flags & X_MSG_HEADER_COMPRESSED, 0);
            EXPECT_EQ(msg->variable_data_buf.read_position, 0);
            EXPECT_EQ(msg->variable_data_buf.size, var_size);
            // The body must still be in the same buffer, so new memory may only replace it once
            // everything has been checked.
            EXPECT_EQ(msg->variable_data_buf.data, var);
            EXPECT_EQ(msg->field_data_buf.size, 0);
            EXPECT_EQ(msg->num_fields, fields);
        }
        EXPECT_NE(out.text().find("VES-VT-00221-W"), std::string::npos) << out.text();
        EXPECT_FALSE(XmsgAppendInt4(msg, 1)) << "fields stay out of reach";
        // Turns the message into an empty uncompressed one, so that destroying it does not depend
        // on the corrupt body or on a false count such as -1.
        msg->header_flags &= static_cast<X_UINT2>(~X_MSG_HEADER_COMPRESSED);
        msg->num_fields = 0;
        msg->variable_data_buf.size = 0;
        XmsgDestroy(msg);
    }
}

TEST(MsgUncompress, CatalogMessageBelowItsLevel) {
    UseZlib();
    // Putting out one catalog message first makes sure that the trace record exists before it is
    // fetched and its level lowered.
    XutOutCat(9, 221, "make the catalog trace");
    XutTraceRec cat = plex::ut::CatalogTrace();
    ASSERT_NE(cat, nullptr);
    ASSERT_TRUE(XutTraceLevelSet(cat, 1));
    Xmsg msg = Compressed({0, 0, 0}, 0);
    plex::test::OutputCapture out;
    EXPECT_FALSE(XmsgUncompress(msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
    // The lower level silences the message only; the call still fails and sets its error number.
    EXPECT_EQ(out.text(), "");
    msg->header_flags = 0;
    msg->variable_data_buf.size = 0;
    XmsgDestroy(msg);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A stated length of 1 GiB over a few dozen bytes is refused without the allocation: in
// a process that could not make it.
TEST(MsgUncompress, HugeStatedLengthInALimitedAddressSpace) {
    UseZlib();
    FieldAreaBuilder b(false);
    b.Placed(2, "a few dozen bytes of body here", 30, 8);
    std::vector<std::uint8_t> body = b.Body(1LL << 30);
    // Empties the output buffers before the fork, so the child does not inherit text that could be
    // written twice.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 512 MiB is half of the stated length. The limit is set in a child so that the test
        // process itself keeps its address space.
        struct rlimit limit = {512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
        Xmsg msg = Compressed(body, b.fields());
        X_BOOL ok = XmsgUncompress(msg);
        // The child reports through its exit status and leaves with _exit, so it does not run the
        // test program's own exit handlers.
        _exit(!ok && XutErrNumGet() == X_ERR_MSG_CORRUPT ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal, such as by a crash or an abort, fails here before its exit status
    // is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

} // namespace
