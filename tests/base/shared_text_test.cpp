// Shared text: copies hold one string, compare by content, and an empty one needs no string at all.
#include "base/shared_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kelvra::base {
namespace {

TEST(SharedTextTest, CopiesShareOneStringAndCompareByContent) {
  const SharedText original(std::string(70 << 10, 'p'));
  const SharedText copy = original;
  EXPECT_EQ(&copy.str(), &original.str()) << "a copy holds the same string, not a copy of it";
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy, std::string(70 << 10, 'p'));
  EXPECT_FALSE(copy == std::string(70 << 10, 'q'));

  SharedText replaced = copy;
  replaced = std::string("other");
  EXPECT_EQ(replaced, std::string("other"));
  EXPECT_EQ(original.str().size(), std::size_t{70} << 10) << "assigning to one copy leaves the others";
}

TEST(SharedTextTest, ADefaultOneIsEmptyAndPrintsAsText) {
  const SharedText none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none, std::string());
  std::ostringstream out;
  out << SharedText(std::string("data:image/png;base64,AA=="));
  EXPECT_EQ(out.str(), "data:image/png;base64,AA==");
}

}  // namespace
}  // namespace kelvra::base
