// Calls that fail say why: each of these once failed with no error number, or took input
// that cannot be meant.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

// Every case must return false and also leave its own number, so a call that refuses bad input
// silently fails here.
TEST(ErrorNumbers, EveryFailureSetsItsNumber) {
    XutSafeString s = XutSafeStringCreate();
    X_INT4 level = 0;
    X_INT4 sock = XutSocketCreateServerTcp(0);
    // The buffer-size cases need a working socket, so that the negative size is the only thing
    // wrong with them.
    ASSERT_GE(sock, 0);
    struct Case {
        const char *what;
        std::function<X_BOOL()> call;
        X_INT4 error;
    } cases[] = {
        {"resize to a negative capacity", [&] { return XutSafeStringResize(&s, -5); },
         X_ERR_VALUE_TOO_SMALL},
        {"resize below the capacity", [&] { return XutSafeStringResize(&s, 1); },
         X_ERR_VALUE_TOO_SMALL},
        {"bool into NULL", [] { return XutStringToBool(nullptr, "true"); }, X_ERR_NULL_POINTER},
        {"bool of NULL",
         [] {
             // A valid target leaves the NULL text as the only fault.
             X_INT4 v = 0;
             return XutStringToBool(&v, nullptr);
         },
         X_ERR_NULL_POINTER},
        {"level of NULL", [&] { return XutTraceLevelStrToVal(nullptr, &level); },
         X_ERR_NULL_POINTER},
        {"negative receive buffer", [&] { return XutSocketSetRecvBufSize(sock, -1); },
         X_ERR_VALUE_TOO_SMALL},
        {"negative send buffer", [&] { return XutSocketSetSendBufSize(sock, -1); },
         X_ERR_VALUE_TOO_SMALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbouring cases expect the same number, so one left over from the case before would
        // hide a failure that sets none.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    // The same socket takes a positive size, which shows that the sign caused the refusals.
    EXPECT_TRUE(XutSocketSetRecvBufSize(sock, 65536));
    close(sock);
    XutSafeStringDestroy(s);
}

} // namespace
