/*
 * Pins the exact title text, so a version change must also change this literal.
 */
#include "foundation/version.h"

#include <gtest/gtest.h>

#include <cstring>

const char* ProductTitle();

TEST(Version, ProductTitle) {
    EXPECT_STREQ(ProductTitle(), "Yorvane/L V2.40-dev");
}
