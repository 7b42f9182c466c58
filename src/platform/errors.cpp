/*
 * Formats the messages of the system and network error kinds and wraps error numbers as path or
 * system-call errors. UrlError answers timeout and temporary questions through its inner error,
 * and IsPermission searches a whole error chain.
 */
#include "platform/errors.h"

#include "base/gofmt.h"

namespace kelvra::platform {

std::string NetOpError::Message() const {
  std::string m = op_;
  // With no address the message is just "op: cause".
  if (!addr_.empty()) m += " " + addr_;
  return m + ": " + err_.message();
}

std::string UrlError::Message() const { return op_ + " " + base::Quote(url_) + ": " + err_.message(); }

bool UrlError::Timeout() const {
  // False unless the inner node is a NetError reporting a timeout.
  auto* n = dynamic_cast<const NetError*>(err_.node());
  return n && n->Timeout();
}

bool UrlError::Temporary() const {
  auto* n = dynamic_cast<const NetError*>(err_.node());
  return n && n->Temporary();
}

const Error ErrUnexpectedEof = base::Sentinel("unexpected EOF");
const Error ErrPermission = base::Sentinel("permission denied");

bool IsPermission(const Error& e) {
  if (!e) return false;
  if (e.is(ErrPermission)) return true;
  if (auto* n = dynamic_cast<const ErrnoError*>(e.node()); n && n->IsPermission()) return true;
  // Recurses into every cause, so a permission error wrapped at any depth counts.
  for (const Error& c : e.causes())
    if (IsPermission(c)) return true;
  return false;
}

Error PathErrorFromErrno(std::string op, std::string path, int err) {
  return base::Make<PathError>(std::move(op), std::move(path), base::Make<ErrnoError>(err));
}

Error SyscallErrorFromErrno(std::string syscall, int err) {
  return base::Make<SyscallError>(std::move(syscall), base::Make<ErrnoError>(err));
}

}  // namespace kelvra::platform
