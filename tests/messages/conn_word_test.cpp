// The connection layer's word of a message and the cursor rewind that cannot fail.
#include <gtest/gtest.h>

#include <plexcore/msg/field.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>

#include "messages/msg.h"

namespace {

TEST(MsgConnWord, ZeroInNewAndPooledRecordsAndNeverCloned) {
    XmsgMt mt = XmsgMtLookupByNum(-18);
    Xmsg msg = XmsgCreate(mt);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(plex::msg::ConnAck(msg), nullptr);
    // Only the address of this variable is used, as a non-null word to recognise.
    int record = 0;
    plex::msg::SetConnAck(msg, &record);
    Xmsg clone = XmsgClone(msg);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(plex::msg::ConnAck(clone), nullptr);
    XmsgDestroy(clone);
    XmsgDestroy(msg); // back to the pool with the word still set
    Xmsg again = XmsgCreate(mt);
    // The check below means something only if this is the same record, so no other message may be
    // created between the destroy and this point.
    EXPECT_EQ(again, msg) << "the pool hands the record out again";
    EXPECT_EQ(plex::msg::ConnAck(again), nullptr);
    XmsgDestroy(again);
}

TEST(MsgConnWord, RewindWorksWithAndWithoutFields) {
    Xmsg empty = XmsgCreate(XmsgMtLookupByNum(-18));
    // Without fields even position 0 is out of range, so XmsgSetCurrent fails and sets an error.
    // Rewind has to manage the same message and leave the error number alone.
    EXPECT_FALSE(XmsgSetCurrent(empty, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XutErrNumSet(X_ERR_NONE);
    plex::msg::Rewind(empty);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    XmsgDestroy(empty);

    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-11));
    XmsgAppendInt4(msg, 41);
    XmsgAppendInt4(msg, 42);
    X_INT4 v = 0;
    ASSERT_TRUE(XmsgNextInt4(msg, &v));
    ASSERT_TRUE(XmsgNextInt4(msg, &v));
    // Both values have been read, so only a real rewind makes the next read return 41 again.
    plex::msg::Rewind(msg);
    ASSERT_TRUE(XmsgNextInt4(msg, &v));
    EXPECT_EQ(v, 41);
    XmsgDestroy(msg);
}

} // namespace
