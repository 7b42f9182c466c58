#include "base/error.h"

#include <cerrno>
#include <cstring>

#include "base/gofmt.h"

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

bool IsPermissionErrno(int code) { return code == EACCES || code == EPERM; }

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

std::string ErrnoError::Message() const {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  return ::strerror_r(code_, buf, sizeof buf);
}

bool ErrnoError::IsPermission() const { return IsPermissionErrno(code_); }
bool ErrnoError::IsNotExist() const { return code_ == ENOENT; }

std::string NetOpError::Message() const {
  std::string m = op_;
  if (!addr_.empty()) m += " " + addr_;
  return m + ": " + err_.message();
}

std::string UrlError::Message() const { return op_ + " " + Quote(url_) + ": " + err_.message(); }

bool UrlError::Timeout() const {
  auto* n = dynamic_cast<const NetError*>(err_.node());
  return n && n->Timeout();
}

bool UrlError::Temporary() const {
  auto* n = dynamic_cast<const NetError*>(err_.node());
  return n && n->Temporary();
}

std::string JsonTypeError::Message() const {
  std::string m = "json: cannot unmarshal " + value_ + " into ";
  if (!field_.empty()) m += "field " + field_ + " of ";
  return m + "type " + type_;
}

const Error ErrCanceled = Sentinel("context canceled");
const Error ErrDeadlineExceeded = Make<DeadlineExceededError>();
const Error ErrUnexpectedEof = Sentinel("unexpected EOF");
const Error ErrPermission = Sentinel("permission denied");

bool IsPermission(const Error& e) {
  if (!e) return false;
  if (e.is(ErrPermission)) return true;
  if (auto* n = dynamic_cast<const ErrnoError*>(e.node()); n && n->IsPermission()) return true;
  for (const Error& c : e.causes())
    if (IsPermission(c)) return true;
  return false;
}

bool IsCancellation(const Error& e) { return e.is(ErrCanceled) || e.is(ErrDeadlineExceeded); }

Error PathErrorFromErrno(std::string op, std::string path, int err) {
  return Make<PathError>(std::move(op), std::move(path), Make<ErrnoError>(err));
}

}  // namespace kelvra::base
