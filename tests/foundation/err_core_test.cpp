/*
 * Sets the error number once and checks that both ways of reading it agree.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

TEST(ErrNum, BeforeSwitchOneProcessWord) {
    XutErrNumSet(12);
    EXPECT_EQ(XutErrNumGet(), 12);
    EXPECT_EQ(*XutErrNumGetPtr(), 12);
}
