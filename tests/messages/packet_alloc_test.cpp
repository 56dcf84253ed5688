// Refused allocations while packets are written and read: each call fails with 30 and
// leaves the buffer, the tables and the read position as they were; the run without a
// refusal gives the packet (or the message) of a run without the hook.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "foundation/core/alloc.h"
#include "tests/messages/msg_support.h"
#include "tests/messages/packet_support.h"

namespace {

using plex::test::Buf;
using plex::test::ExactBuf;
using plex::test::NewMsg;
using plex::test::Serialized;
using plex::test::Tables;

// Has static storage because the sample keeps a pointer to it, and the text must stay alive until
// the message is serialised.
char by_ref[] = "a text held by reference";

// Mixes a placed text, a text by reference, a nested message and a named field, so the sweeps meet
// the allocations of each kind. The caller destroys the result.
Xmsg Sample() {
    Xmsg m = NewMsg();
    plex::test::FillHeader(m);
    XmsgAppendStr(m, "a placed text of the sample");
    XmsgAppendStrPtr(m, by_ref, nullptr);
    Xmsg inner = NewMsg();
    XmsgSetSender(inner, "inner");
    XmsgAppendMsg(m, inner);
    XmsgDestroy(inner);
    XmsgAddNamedInt4(m, "qty", 3);
    return m;
}

// The destructor clears the variable even when an ASSERT leaves the test early. It unsets it and
// does not restore an earlier value.
struct FatalContinues {
    FatalContinues() { setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1); }
    ~FatalContinues() { unsetenv("ZB_FATAL_ERROR_CONTINUE"); }
};

TEST(PacketAlloc, SerialiseLeavesTheBufferAndTheTables) {
    FatalContinues fatal;
    plex::test::SetPoolSize(0);
    Xmsg m = Sample();
    Tables reference;
    const std::vector<std::uint8_t> want = Serialized(m, &reference.t);
    bool done = false;
    // Refuses allocation 1, then 2, and so on until a run has none left to refuse. If a call made
    // five allocations, runs 1 to 5 would fail and run 6 would set done.
    for (long nth = 1; nth < 200 && !done; nth++) {
        SCOPED_TRACE(nth);
        // The tables and the buffer are new in each run and made before the hook is armed, so
        // their own allocations do not count towards nth.
        Tables tables;
        XutBuf out = XutBufCreate(8);
        ASSERT_NE(out, nullptr);
        plex::core::FailNthAllocation(nth);
        bool ok = XmsgBufMsgSerializeEx(out, m, &tables.t, 0, nullptr, nullptr);
        // Passing 0 disarms the hook and tells whether it fired. This comes before the checks,
        // whose own allocations could otherwise be refused.
        bool refused = plex::core::FailNthAllocation(0);
        if (ok) {
            EXPECT_FALSE(refused);
            EXPECT_EQ(std::vector<std::uint8_t>(out->data, out->data + out->size), want);
            done = true;
        } else {
            EXPECT_TRUE(refused);
            EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY);
            EXPECT_EQ(out->size, 0);
            EXPECT_EQ(tables.counter, 0);
        }
        XutBufDestroy(out);
    }
    // Without this, 199 refused runs in a row would pass although no complete packet was ever
    // compared.
    EXPECT_TRUE(done);
    XmsgDestroy(m);
}

TEST(PacketAlloc, DeserialiseLeavesTheReadPosition) {
    FatalContinues fatal;
    plex::test::SetPoolSize(0);
    Xmsg m = Sample();
    const std::vector<std::uint8_t> packet = Serialized(m);
    bool done = false;
    for (long nth = 1; nth < 200 && !done; nth++) {
        SCOPED_TRACE(nth);
        ExactBuf in(packet);
        plex::core::FailNthAllocation(nth);
        Xmsg back = XmsgBufMsgDeserializeEx(in.b(), 0, nullptr, 0, 0);
        bool refused = plex::core::FailNthAllocation(0);
        if (back != nullptr) {
            EXPECT_FALSE(refused);
            // Writing the message again and comparing bytes checks the whole content without a
            // field-by-field comparison.
            EXPECT_EQ(Serialized(back), packet);
            XmsgDestroy(back);
            done = true;
        } else {
            EXPECT_TRUE(refused);
            EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY);
            EXPECT_EQ(in.rec.read_position, 0);
        }
    }
    EXPECT_TRUE(done);
    XmsgDestroy(m);
}

// A by-reference value whose size passes the longest packet fails with 5 before a byte of
// it is read.
TEST(PacketAlloc, PacketPastTheLongestFailsWith5) {
    // The field claims 2147483647 bytes but the array has 16, so copying before the size check
    // would run past its end.
    char small[16] = {};
    Xmsg m = NewMsg();
    ASSERT_TRUE(XmsgAppendBinaryPtr(m, small, 0x7fffffff, nullptr));
    Buf buf;
    EXPECT_FALSE(XmsgBufMsgSerialize(buf.b, m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(buf.b->size, 0);
    XmsgDestroy(m);
}

} // namespace
