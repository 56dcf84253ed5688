// Readiness registration of a socket link whose socket is gone: a link closed while an
// event dispatch manager still lists it is taken off without touching its device.
#include <gtest/gtest.h>

#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>

namespace {

TEST(SocketLinkMultiplex, ClosedLinkIsTakenOffAndNotPutOn) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_TRUE(XipcWinLinkSocketSetMultiplex(nullptr, nullptr, 0, nullptr, FALSE, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    EXPECT_FALSE(XipcWinLinkSocketSetMultiplex(nullptr, nullptr, 0, nullptr, TRUE, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
