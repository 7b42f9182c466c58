// JSON writing with the escaping every outgoing document uses: <, > and & as \u003c, \u003e, \u0026,
// U+2028 and U+2029 escaped, and each byte that is not valid UTF-8 written as U+FFFD. Objects keep
// their key order (use ordered_json where the order is fixed).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kelvra::base {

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

std::string JsonQuote(std::string_view text);  // a JSON string literal, quotes included
std::string ToJson(const nlohmann::json& value);
std::string ToJson(const nlohmann::ordered_json& value);

inline constexpr int kMaxJsonDepth = 256;

// Parses one JSON document; malformed or cut-off text, or nesting deeper than kMaxJsonDepth, gives a
// JsonSyntaxError.
Result<nlohmann::json> ParseJson(std::string_view text);
Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text);

}  // namespace kelvra::base
