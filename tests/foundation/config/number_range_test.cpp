// A number beyond the range of a real is error 5, as a too-large integer is, in whole-string
// conversions and in option values; NaN is no option value.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(NumberRange, BeyondTheRealRangeIsInvalid) {
    for (const char *text : {"1e99999", "-1e400", "1e309"}) {
        SCOPED_TRACE(text);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(XutStringToRealInvalid(text));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    }
    EXPECT_FALSE(XutStringToRealInvalid("1e308"));
    EXPECT_FALSE(XutStringToRealInvalid("1e-99999")); // too small is 0, a real
}

TEST(NumberRange, SetoptRefusesAnOutOfRangeNumber) {
    XutOption option = XutOptionLookup("server_read_timeout");
    ASSERT_NE(option, nullptr);
    X_REAL8 before = 0;
    ASSERT_TRUE(XutOptionGetNum(option, &before));
    XutCommandParseStr("setopt server_read_timeout 1e999");
    X_REAL8 after = 0;
    ASSERT_TRUE(XutOptionGetNum(option, &after));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(std::isfinite(after));
}

TEST(NumberRange, NanIsNoOptionValue) {
    XutOption option = XutOptionCreate("nan_numeric", X_OPTION_NUMERIC);
    ASSERT_TRUE(XutOptionSetNum(option, 2.5));
    EXPECT_FALSE(XutOptionSetNum(option, std::nan("")));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    X_REAL8 value = 0;
    ASSERT_TRUE(XutOptionGetNum(option, &value));
    EXPECT_EQ(value, 2.5);
    XutOptionDestroy(option);
}

} // namespace
