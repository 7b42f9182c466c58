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

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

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

template <class T>
const T* As(const Error& e) {
  return e.as<T>();
}
inline bool Is(const Error& e, const Error& target) { return e.is(target); }

// ---- Kinds raised by the platform layer ----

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

// An operating-system error number (errno on Linux, the Win32 error code on Windows).
class ErrnoError : public ErrorNode {
 public:
  explicit ErrnoError(int code) : code_(code) {}
  int Code() const { return code_; }
  std::string Message() const override;
  bool IsPermission() const;
  bool IsNotExist() const;

 private:
  int code_;
};

// A failed system call: "name: <errno message>".
class SyscallError : public ErrorNode {
 public:
  SyscallError(std::string syscall, Error err) : syscall_(std::move(syscall)), err_(std::move(err)) {}
  const std::string& Syscall() const { return syscall_; }
  std::string Message() const override { return syscall_ + ": " + err_.message(); }
  std::vector<Error> Causes() const override { return {err_}; }
  const Error& Err() const { return err_; }

 private:
  std::string syscall_;
  Error err_;
};

// A file operation that failed: "op path: cause".
class PathError : public ErrorNode {
 public:
  PathError(std::string op, std::string path, Error err)
      : op_(std::move(op)), path_(std::move(path)), err_(std::move(err)) {}
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  const Error& Err() const { return err_; }
  std::string Message() const override { return op_ + " " + path_ + ": " + err_.message(); }
  std::vector<Error> Causes() const override { return {err_}; }

 private:
  std::string op_, path_;
  Error err_;
};

// An operation on two paths that failed: "op old new: cause".
class LinkError : public ErrorNode {
 public:
  LinkError(std::string op, std::string oldpath, std::string newpath, Error err)
      : op_(std::move(op)), old_(std::move(oldpath)), new_(std::move(newpath)), err_(std::move(err)) {}
  const std::string& Op() const { return op_; }
  const Error& Err() const { return err_; }
  std::string Message() const override { return op_ + " " + old_ + " " + new_ + ": " + err_.message(); }
  std::vector<Error> Causes() const override { return {err_}; }

 private:
  std::string op_, old_, new_;
  Error err_;
};

// A failed socket operation (dial, read, write).
class NetOpError : public ErrorNode, public NetError {
 public:
  NetOpError(std::string op, std::string addr, Error err, bool timeout = false)
      : op_(std::move(op)), addr_(std::move(addr)), err_(std::move(err)), timeout_(timeout) {}
  const std::string& Op() const { return op_; }
  std::string Message() const override;
  std::vector<Error> Causes() const override { return {err_}; }
  bool Timeout() const override { return timeout_; }
  bool Temporary() const override { return timeout_; }

 private:
  std::string op_, addr_;
  Error err_;
  bool timeout_;
};

// A request that failed before a response arrived: `Op "URL": inner`.
class UrlError : public ErrorNode, public NetError {
 public:
  UrlError(std::string op, std::string url, Error err)
      : op_(std::move(op)), url_(std::move(url)), err_(std::move(err)) {}
  const std::string& Op() const { return op_; }
  const std::string& Url() const { return url_; }
  const Error& Err() const { return err_; }
  std::string Message() const override;
  std::vector<Error> Causes() const override { return {err_}; }
  // Asks the inner error, as the classification does.
  bool Timeout() const override;
  bool Temporary() const override;

 private:
  std::string op_, url_;
  Error err_;
};

// A generic timeout reported by a transport ("i/o timeout").
class TimeoutError : public ErrorNode, public NetError {
 public:
  explicit TimeoutError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  bool Timeout() const override { return true; }
  bool Temporary() const override { return true; }

 private:
  std::string message_;
};

// Malformed JSON text.
class JsonSyntaxError : public ErrorNode {
 public:
  JsonSyntaxError(std::string message, std::size_t offset) : message_(std::move(message)), offset_(offset) {}
  std::size_t Offset() const { return offset_; }
  std::string Message() const override { return message_; }

 private:
  std::string message_;
  std::size_t offset_;
};

// A JSON value of the wrong type for its target.
class JsonTypeError : public ErrorNode {
 public:
  JsonTypeError(std::string value, std::string type, std::string field)
      : value_(std::move(value)), type_(std::move(type)), field_(std::move(field)) {}
  const std::string& Field() const { return field_; }
  std::string Message() const override;

 private:
  std::string value_, type_, field_;
};

// Sentinels of the platform layer.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"; a network timeout
extern const Error ErrUnexpectedEof;     // "unexpected EOF": data ended in the middle of a value
extern const Error ErrPermission;        // "permission denied"

// True when the error denotes "permission denied", itself or anywhere in its chain.
bool IsPermission(const Error& e);
// True when the error is a cancellation or an expired deadline.
bool IsCancellation(const Error& e);

// An ErrnoError for the current errno, wrapped as a PathError.
Error PathErrorFromErrno(std::string op, std::string path, int err);

}  // namespace kelvra::base
