// Text that many records hold at once without a copy each: an immutable string shared by reference.
// Copying one costs a reference count, so a list of thousands of rows showing one large text (the
// default icon's data URI) holds that text once, and copies of the list share it too.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace kelvra::base {

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText& operator=(std::string text) { return *this = SharedText(std::move(text)); }

  const std::string& str() const {
    static const std::string empty;
    return text_ ? *text_ : empty;
  }
  bool empty() const { return str().empty(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

 private:
  std::shared_ptr<const std::string> text_;  // null: empty
};

}  // namespace kelvra::base
