// The narrow header's declarations are the public headers' own: compiled together, any
// difference in a type is a conflicting declaration.
#include "foundation/core/upcalls.h"

#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include "foundation/diag/out.h"
#include "foundation/io/filename.h"
#include "foundation/system/errfile.h"
#include "foundation/system/pace.h"

TEST(UpCalls, DeclaredAsThePublicHeadersDeclareThem) {
    EXPECT_EQ(&XutOutCat, static_cast<X_INT4 (*)(X_INT4, X_INT4, ...)>(&XutOutCat));
    EXPECT_NE(&plex::ut::CatalogTrace, nullptr);
}
