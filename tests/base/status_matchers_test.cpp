// The error matchers every suite asserts with: a matcher that always matched would let every such
// assertion pass, so each is checked on both sides.
#include "support/status_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelvra::base {
namespace {

using kelvra::testing::HasKind;
using kelvra::testing::IsError;
using kelvra::testing::IsOk;

class KindA : public ErrorNode {
 public:
  std::string Message() const override { return "kind a"; }
};
class KindB : public ErrorNode {
 public:
  std::string Message() const override { return "kind b"; }
};

Result<int> Value() { return 7; }
Result<int> Failure(Error e) { return Fail(std::move(e)); }

template <class M, class V>
std::string Explain(const M& matcher, const V& value) {
  ::testing::StringMatchResultListener listener;
  const bool matched = ::testing::ExplainMatchResult(matcher, value, &listener);
  return (matched ? "match" : "no match") + std::string(listener.str().empty() ? "" : ": ") + listener.str();
}

TEST(StatusMatchersTest, EachMatchesOnlyItsCaseAndExplainsAMiss) {
  const Error sentinel = Sentinel("gone");
  const Error wrapped = Wrap("reading", Wrap("opening", Make<KindA>()));

  EXPECT_EQ(Explain(IsOk(), Value()), "match");
  EXPECT_EQ(Explain(IsOk(), Status{}), "match");
  EXPECT_EQ(Explain(IsOk(), Failure(wrapped)), "no match: which failed: reading: opening: kind a");

  EXPECT_EQ(Explain(HasKind<KindA>(), Failure(wrapped)), "match");
  EXPECT_EQ(Explain(HasKind<KindA>(), wrapped), "match");
  EXPECT_EQ(Explain(HasKind<KindB>(), Failure(wrapped)),
            "no match: which failed with another kind: reading: opening: kind a");
  EXPECT_EQ(Explain(HasKind<KindA>(), Value()), "no match: which succeeded");
  EXPECT_EQ(Explain(HasKind<KindA>(), Error{}), "no match: which succeeded");

  EXPECT_EQ(Explain(IsError(sentinel), Failure(Wrap("step", sentinel))), "match");
  EXPECT_EQ(Explain(IsError(sentinel), Failure(Sentinel("gone"))), "no match: which failed otherwise: gone");
  EXPECT_EQ(Explain(IsError(sentinel), Value()), "no match: which succeeded");
}

}  // namespace
}  // namespace kelvra::base
