// Rendering of catalogue messages: the text of a key in a locale, with its {name} placeholders
// replaced by parameter values. Only plain placeholders are understood; number forms such as
// "{total, number}" are left for the page.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "i18n/catalog.h"

namespace kelvra::i18n {

// The text of `key` for `locale`: from the locale's catalogue ("en-US" reads "default", any other
// locale the catalogue named like it with "_" for "-"), else from "default", else the key itself.
std::string lookupPattern(const Catalogs& table, std::string_view locale, std::string_view key);
std::string lookupPattern(std::string_view locale, std::string_view key);

// lookupPattern with every "{name}" of a parameter replaced by the value's plain text form: texts
// as they are, integers in decimal, booleans as true or false, null as "<nil>". `params` is a JSON
// object from parameter name to value; null (or any non-object) means no parameters. The text is
// scanned once, so a value that itself contains a "{name}" is never substituted again.
std::string Message(const Catalogs& table, std::string_view locale, std::string_view key,
                    const nlohmann::json& params = nullptr);
std::string Message(std::string_view locale, std::string_view key, const nlohmann::json& params = nullptr);

// The plain text form of a value, as a parameter is printed into a message.
std::string PlainText(const nlohmann::json& value);

}  // namespace kelvra::i18n
