/*
 * Formats an errno as its message followed by "(os error N)".
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "core/os_error.h"

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(core::os_error_text(ENOENT), "No such file or directory (os error 2)");
}
