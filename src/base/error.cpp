#include "base/error.h"


namespace kelvra::base {
namespace {

class PlainError : public ErrorNode {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class WrapError : public ErrorNode {
 public:
  WrapError(std::string message, std::vector<Error> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Causes() const override { return causes_; }

 private:
  std::string message_;
  std::vector<Error> causes_;
};

class DeadlineExceededError : public ErrorNode, public NetError {
 public:
  std::string Message() const override { return "context deadline exceeded"; }
  bool Timeout() const override { return true; }
  bool Temporary() const override { return true; }
};

}  // namespace

std::vector<Error> ErrorNode::Causes() const { return {}; }

std::string Error::message() const { return node_ ? node_->Message() : "<nil>"; }

bool Error::is(const Error& target) const {
  if (!node_ || !target) return false;
  if (node_ == target.node_) return true;
  for (const Error& c : causes())
    if (c.is(target)) return true;
  return false;
}

Error New(std::string message) { return Make<PlainError>(std::move(message)); }
Error Sentinel(std::string message) { return Make<PlainError>(std::move(message)); }

Error Wrap(std::string_view prefix, Error cause) {
  std::string msg(prefix);
  msg += ": ";
  msg += cause.message();
  return Make<WrapError>(std::move(msg), std::vector<Error>{std::move(cause)});
}

Error Join(std::string message, std::vector<Error> causes) {
  return Make<WrapError>(std::move(message), std::move(causes));
}

const Error ErrCanceled = Sentinel("context canceled");
const Error ErrDeadlineExceeded = Make<DeadlineExceededError>();

bool IsCancellation(const Error& e) { return e.is(ErrCanceled) || e.is(ErrDeadlineExceeded); }

}  // namespace kelvra::base
