// Error kinds of the operating system and the network: error numbers, failed system calls, file and
// socket operations, requests that failed before a reply. Each host formats its own error numbers.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::platform {

using base::Error;
using base::ErrorNode;
using base::NetError;

// An operating-system error number: errno on Linux, the Win32 error code on Windows, each rendered as
// its own system renders it.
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

extern const Error ErrUnexpectedEof;  // "unexpected EOF": data ended in the middle of a value
extern const Error ErrPermission;     // "permission denied"

// True when the error denotes "permission denied", itself or anywhere in its chain.
bool IsPermission(const Error& e);

// An ErrnoError for `err`, wrapped as a PathError.
Error PathErrorFromErrno(std::string op, std::string path, int err);

// An ErrnoError for `err`, wrapped as a SyscallError.
Error SyscallErrorFromErrno(std::string syscall, int err);

}  // namespace kelvra::platform
