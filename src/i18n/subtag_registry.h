// The language subtag registry as the language-tag parser needs it: which subtags are registered,
// and the preferred value that replaces a deprecated one. Read from "langtag_registry.tsv".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace kelvra::i18n {

class SubtagRegistry {
 public:
  enum class Type { kLanguage, kExtlang, kScript, kRegion, kVariant, kGrandfathered, kRedundant };

  struct Record {
    std::string preferred;  // empty when the value is not deprecated
    std::string prefix;     // extlang only: the language it must follow
  };

  // Parses the registry data file (format in its header). Every line is checked; the first
  // malformed one is reported with its line number.
  static base::Result<SubtagRegistry> Parse(std::string_view tsv);
  // The registry compiled into the program; empty (nothing registered) if that data were damaged.
  static const SubtagRegistry& BuiltIn();

  // The record of a lower-case value of the given type, or null when it is not registered.
  const Record* Find(Type type, std::string_view value) const;
  const std::string& FileDate() const { return file_date_; }

 private:
  using Table = std::unordered_map<std::string, Record>;
  Table tables_[7];
  std::string file_date_;
};

}  // namespace kelvra::i18n
