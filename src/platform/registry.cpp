#include "platform/registry.h"

namespace kelvra::platform {

const base::Error ErrKeyNotFound = base::Sentinel("The system cannot find the file specified.");
const base::Error ErrValueNotFound = base::Sentinel("The system cannot find the file specified.");
const base::Error ErrValueType = base::Sentinel("unexpected key value type");

base::Result<std::string> RegistryKey::String(std::string_view name) const {
  auto v = Value(name);
  if (!v) return base::Fail(v.error());
  if (v->type != ValueType::kString && v->type != ValueType::kExpandString) return base::Fail(ErrValueType);
  return v->text;
}

base::Result<std::uint32_t> RegistryKey::Dword(std::string_view name) const {
  auto v = Value(name);
  if (!v) return base::Fail(v.error());
  if (v->type != ValueType::kDword) return base::Fail(ErrValueType);
  return v->dword;
}

}  // namespace kelvra::platform
