// gmock matchers for error values, so a failing assertion prints the error's whole message:
//   ASSERT_THAT(result, IsOk());
//   EXPECT_THAT(status, HasKind<platform::UrlError>());
//   EXPECT_THAT(status, IsError(base::ErrCanceled));
// HasKind and IsError take a Result/Status (which must have failed) or a bare Error, and search the
// whole cause chain as the code under test does.
#pragma once

#include <ostream>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>

#include "base/error.h"

namespace kelvra::base {

// How gtest prints an error value in a failed assertion: its message, not its bytes.
inline void PrintTo(const Error& error, std::ostream* os) { *os << (error ? error.message() : "no error"); }
template <class T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  if (result.has_value()) {
    *os << "a value";
  } else {
    *os << "an error";
  }
}

}  // namespace kelvra::base

namespace kelvra::testing {

namespace detail {

template <class V>
const base::Error* ErrorOf(const V& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<V>, base::Error>) {
    return value ? &value : nullptr;
  } else {
    return value.has_value() ? nullptr : &value.error();
  }
}

// Matches a failed value whose error satisfies `matches`; explains a success or another error.
template <class V, class Pred>
bool MatchFailure(const V& value, std::ostream* os, Pred matches, const char* otherwise) {
  const base::Error* error = ErrorOf(value);
  if (!error) {
    if (os) *os << "which succeeded";
    return false;
  }
  if (matches(*error)) return true;
  if (os) *os << otherwise << error->message();
  return false;
}

class IsOkMatcher {
 public:
  using is_gtest_matcher = void;
  template <class V>
  bool MatchAndExplain(const V& value, std::ostream* os) const {
    if (value.has_value()) return true;
    if (os) *os << "which failed: " << value.error().message();
    return false;
  }
  void DescribeTo(std::ostream* os) const { *os << "succeeds"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "fails"; }
};

template <class Kind>
class HasKindMatcher {
 public:
  using is_gtest_matcher = void;
  template <class V>
  bool MatchAndExplain(const V& value, std::ostream* os) const {
    return MatchFailure(
        value, os, [](const base::Error& e) { return e.template as<Kind>() != nullptr; },
        "which failed with another kind: ");
  }
  void DescribeTo(std::ostream* os) const { *os << "fails with an error of the expected kind in its chain"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "has no error of that kind in its chain"; }
};

class IsErrorMatcher {
 public:
  using is_gtest_matcher = void;
  explicit IsErrorMatcher(base::Error target) : target_(std::move(target)) {}
  template <class V>
  bool MatchAndExplain(const V& value, std::ostream* os) const {
    return MatchFailure(value, os, [this](const base::Error& e) { return e.is(target_); }, "which failed otherwise: ");
  }
  void DescribeTo(std::ostream* os) const { *os << "fails with \"" << target_.message() << "\" in its chain"; }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "does not have \"" << target_.message() << "\" in its chain";
  }

 private:
  base::Error target_;
};

}  // namespace detail

// The Result or Status holds a value; on failure the error's message is printed.
inline detail::IsOkMatcher IsOk() { return {}; }
// The error (or the failed Result's error) has a node of kind `Kind` in its cause chain.
template <class Kind>
detail::HasKindMatcher<Kind> HasKind() {
  return {};
}
// The error (or the failed Result's error) is `target` or wraps it.
inline detail::IsErrorMatcher IsError(base::Error target) { return detail::IsErrorMatcher(std::move(target)); }

}  // namespace kelvra::testing
