// JSON writing with the escaping every outgoing document uses: <, > and & as \u003c, \u003e, \u0026,
// U+2028 and U+2029 escaped, and each byte that is not valid UTF-8 written as U+FFFD. Objects keep
// their key order (use ordered_json where the order is fixed).
#pragma once

#include <cstdint>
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

// Parses one JSON document from outside. Every document read goes through here: malformed or cut-off
// text, nesting deeper than kMaxJsonDepth, or anything else the JSON library refuses (a number out of
// range) gives a JsonSyntaxError; nothing is thrown.
Result<nlohmann::json> ParseJson(std::string_view text);
Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text);

// JSON text with its bad text made good, as common JSON decoders read it: each ill-formed UTF-8
// sequence becomes U+FFFD (one per maximal subpart), and so does each surrogate escape inside a string
// that is not half of a pair ("\udc00", or "\ud800" not followed by a low one). For documents whose
// strings should decode rather than fail on such text; the structure is left to the parser.
std::string ReplaceInvalidJsonText(std::string_view text);

// How a decoding error names a value: "string", "bool", "array", "object", "null", "number 12.5".
template <class J>
std::string JsonValueDescription(const J& v) {
  if (v.is_number()) return "number " + v.dump();
  if (v.is_boolean()) return "bool";
  return v.type_name();
}

// A JsonTypeError for `v`, which should have been a `type` in `field` (empty: the whole document).
template <class J>
Error JsonTypeMismatch(const J& v, std::string type, std::string field) {
  return Make<JsonTypeError>(JsonValueDescription(v), std::move(type), std::move(field));
}

// Reads a string value into `out`. A null leaves `out` as it is; any other kind is a type error that
// names `field`.
template <class J>
Status ReadJsonString(const J& v, std::string& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(JsonTypeMismatch(v, "string", std::string(field)));
  out = v.template get_ref<const std::string&>();
  return {};
}

// Reads a whole number that fits 64 bits into `out`. A null leaves `out` as it is; a fraction, an
// exponent form, a value beyond 64 bits or any other kind is a type error naming `field` and `type`.
template <class J>
Status ReadJsonInt64(const J& v, std::int64_t& out, std::string_view field,
                                   std::string_view type = "int64") {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.template get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.template get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.template get<std::uint64_t>());
    return {};
  }
  return Fail(JsonTypeMismatch(v, std::string(type), std::string(field)));
}

}  // namespace kelvra::base
