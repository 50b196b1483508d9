/*
 * Compares two definitions key by key through their shared property table. ChangedKeys walks the
 * table, and SameValue reads each property's field from both objects as the C++ type its kind
 * names, then compares them with ==.
 */
#include "supervisor/definition_changes.h"

#include <cstdint>
#include <string>

namespace norv {

namespace {

template <typename T>
bool SameField(const TSubService& a, const TSubService& b, const TPropInfo& prop) {
  return a.FieldOf<T>(prop) == b.FieldOf<T>(prop);
}

// A Kind outside these seven cases falls through to false, so such a key is reported as changed.
bool SameValue(const TSubService& a, const TSubService& b, const TPropInfo& prop) {
  switch (prop.Kind) {
    case TPropKind::String: return SameField<std::string>(a, b, prop);
    case TPropKind::Integer: return SameField<std::int32_t>(a, b, prop);
    case TPropKind::Boolean: return SameField<bool>(a, b, prop);
    case TPropKind::Enum: return SameField<std::uint8_t>(a, b, prop);
    case TPropKind::Set: return SameField<std::uint32_t>(a, b, prop);
    case TPropKind::StringArray: return SameField<std::vector<std::string>>(a, b, prop);
    case TPropKind::IntegerArray: return SameField<std::vector<std::int32_t>>(a, b, prop);
  }
  return false;
}

}  // namespace

std::vector<std::string_view> ChangedKeys(const TSubService& running, const TSubService& fresh) {
  std::vector<std::string_view> changed;
  // Both come from one definition class; a different table (a class change
  // between loads cannot happen today) counts as every key changed.
  const TPropTable& table = running.Properties();
  // Tables are compared by address, not contents: two separate tables with equal entries still
  // take this branch.
  if (&table != &fresh.Properties()) {
    for (const TPropInfo& prop : table) changed.push_back(prop.Name);
    return changed;
  }
  for (const TPropInfo& prop : table)
    if (!SameValue(running, fresh, prop)) changed.push_back(prop.Name);
  return changed;
}

}  // namespace norv
