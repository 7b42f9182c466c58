// Errors are values: a cheap shared handle to an immutable node that has a message, a kind with its
// payload, and the causes it wraps. Kinds are node subclasses; matching walks the cause chain depth first.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::base {

class Error;

class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  virtual std::vector<Error> Causes() const;
};

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  std::string message() const;  // "<nil>" for no error
  std::vector<Error> causes() const { return node_ ? node_->Causes() : std::vector<Error>{}; }
  const ErrorNode* node() const { return node_.get(); }

  // The first node of kind T in the chain (this error, then its causes depth first, in order).
  template <class T>
  const T* as() const;
  // True when `target` (a sentinel) is this error or any error in its cause chain.
  bool is(const Error& target) const;

  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A value or the error that prevented it. Must be used: dropping one drops its error unseen, so every
// function that returns one is checked by the compiler without an annotation of its own.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}  // NOLINT: implicit
};
// Success or the error that prevented it.
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A plain error with a fixed message and no cause.
Error New(std::string message);
// A sentinel: a plain error compared by identity. Create once, keep in a constant.
Error Sentinel(std::string message);
// "prefix: cause" wrapping; the cause stays reachable for matching.
Error Wrap(std::string_view prefix, Error cause);
// An error with a message of its own that wraps several causes.
Error Join(std::string message, std::vector<Error> causes);

template <class T, class... A>
Error Make(A&&... args) {
  return Error(std::make_shared<const T>(std::forward<A>(args)...));
}

namespace detail {
template <class T>
const T* FindKind(const Error& e) {
  if (!e) return nullptr;
  if (auto* t = dynamic_cast<const T*>(e.node())) return t;
  for (const Error& c : e.causes())
    if (auto* t = FindKind<T>(c)) return t;
  return nullptr;
}
}  // namespace detail

template <class T>
const T* Error::as() const {
  return detail::FindKind<T>(*this);
}


// ---- Capabilities that error kinds of other layers implement ----

// Anything that can tell whether it is a timeout and whether it is temporary.
class NetError {
 public:
  virtual ~NetError() = default;
  virtual bool Timeout() const = 0;
  virtual bool Temporary() const = 0;
};

// Anything that can report a process exit code.
class ExitCoder {
 public:
  virtual ~ExitCoder() = default;
  virtual int ExitCode() const = 0;
};

// Sentinels of the cancellation context.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"; a network timeout

// True when the error is a cancellation or an expired deadline.
bool IsCancellation(const Error& e);

}  // namespace kelvra::base
