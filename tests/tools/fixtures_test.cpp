/*
 * Checks that media_fixture makes a clip larger than 4096 bytes, gives the same path on a second
 * call, and throws runtime_error for an unknown name.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaFixtures, AreMadeOnceAndKeptForTheProcess) {
  auto first = testing_support::media_fixture(testing_support::fixture::kClip);
  EXPECT_GT(std::filesystem::file_size(first), 4096u);
  EXPECT_EQ(testing_support::media_fixture(testing_support::fixture::kClip), first);
  EXPECT_THROW(testing_support::media_fixture("no-such-fixture"), std::runtime_error);
}

}  // namespace
