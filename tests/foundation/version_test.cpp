#include <gtest/gtest.h>

#include <cstring>

#include "foundation/version.h"

const char* ProductTitle();

TEST(Version, ProductTitle) { EXPECT_STREQ(ProductTitle(), "Yorvane/L V2.40-dev"); }
