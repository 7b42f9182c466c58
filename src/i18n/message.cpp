#include "i18n/message.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kelvra::i18n {
namespace {

constexpr std::string_view kDefaultCatalog = "default";

const std::string* Find(const Catalogs& table, std::string_view catalog, std::string_view key) {
  auto c = table.find(catalog);
  if (c == table.end()) return nullptr;
  auto m = c->second.find(key);
  return m == c->second.end() ? nullptr : &m->second;
}

// The shortest text that reads back as the same number: decimal notation for exponents from -4
// to 5, otherwise d.ddde+XX with at least two exponent digits (1e+06, 1.5e-07).
std::string FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  auto e = text.find('e');
  int exponent = std::stoi(text.substr(e + 1));
  if (exponent < -4 || exponent >= 6) {
    std::string mantissa = text.substr(0, e);
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 2) digits.insert(0, "0");
    return mantissa + "e" + (exponent < 0 ? "-" : "+") + digits;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace

std::string PlainText(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return "<nil>";
    case T::string:
      return value.get_ref<const std::string&>();
    case T::boolean:
      return value.get<bool>() ? "true" : "false";
    case T::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case T::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case T::number_float:
      return FloatText(value.get<double>());
    case T::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ' ';
        out += PlainText(value[i]);
      }
      return out + "]";
    }
    case T::object: {  // keys in sorted order, as the object keeps them
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + PlainText(v);
      }
      return out + "]";
    }
    case T::binary: {
      std::string out = "[";
      const auto& bytes = value.get_binary();
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += std::to_string(bytes[i]);
      }
      return out + "]";
    }
  }
  return "<nil>";
}

std::string lookupPattern(const Catalogs& table, std::string_view locale, std::string_view key) {
  std::string catalog;
  if (locale == "en-US") {
    catalog = kDefaultCatalog;
  } else {
    catalog = locale;
    std::ranges::replace(catalog, '-', '_');
  }
  if (const std::string* text = Find(table, catalog, key)) return *text;
  if (const std::string* text = Find(table, kDefaultCatalog, key)) return *text;
  return std::string(key);
}

std::string lookupPattern(std::string_view locale, std::string_view key) {
  return lookupPattern(catalogs(), locale, key);
}

std::string Message(const Catalogs& table, std::string_view locale, std::string_view key,
                    const nlohmann::json& params) {
  std::string pattern = lookupPattern(table, locale, key);
  if (!params.is_object() || params.empty()) return pattern;

  // One pass over the pattern: at each "{", the longest "{name}" of a parameter wins.
  std::string out;
  out.reserve(pattern.size());
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '{') {
      const nlohmann::json* match = nullptr;
      std::size_t match_len = 0;
      for (const auto& [name, value] : params.items()) {
        std::size_t len = name.size() + 2;
        if (len > match_len && pattern.compare(i + 1, name.size(), name) == 0 &&
            i + 1 + name.size() < pattern.size() && pattern[i + 1 + name.size()] == '}') {
          match = &value;
          match_len = len;
        }
      }
      if (match) {
        out += PlainText(*match);
        i += match_len;
        continue;
      }
    }
    out += pattern[i++];
  }
  return out;
}

std::string Message(std::string_view locale, std::string_view key, const nlohmann::json& params) {
  return Message(catalogs(), locale, key, params);
}

}  // namespace kelvra::i18n
