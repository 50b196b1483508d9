/*
 * Implements the lookups behind published properties: enumeration names by full or display name,
 * complete-set masks, properties by case-insensitive name, and a plain-text rendering of a value
 * read through the table entry's field accessor.
 */
#include "daemon/published.h"

#include "base/text.h"

namespace norv {

std::string_view TEnumInfo::DisplayName(std::string_view fullName) {
  // Counts the leading lower-case letters: "llError" gives 2 and so "Error"; "error" counts all
  // five letters and is returned whole.
  std::size_t i = 0;
  while (i < fullName.size() && fullName[i] >= 'a' && fullName[i] <= 'z') ++i;
  // A name made only of lower-case letters has no prefix to strip.
  return i < fullName.size() ? fullName.substr(i) : fullName;
}

int TEnumInfo::Find(std::string_view name) const {
  if (name.empty()) return -1;
  // Only a name starting lower-case can be a full name: "llerror" matches "llError" here, while
  // "Error" goes straight to the exact display-name search below.
  if (name[0] >= 'a' && name[0] <= 'z')
    for (std::size_t i = 0; i < Names.size(); ++i)
      if (SameText(Names[i], name)) return static_cast<int>(i);
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (DisplayName(Names[i]) == name) return static_cast<int>(i);
  return -1;
}

std::uint32_t TEnumInfo::AllBits() const {
  // Shifting a 32-bit 1 by 32 or more is undefined, so 32 names or more get every bit; three names
  // give 7.
  if (Names.size() >= 32) return 0xFFFFFFFFu;
  return (std::uint32_t(1) << Names.size()) - 1;
}

const TPropInfo* TPublished::FindProperty(std::string_view name) const {
  // The table lists the parent's entries first, so of two names equal without case the earlier
  // entry is returned.
  for (const TPropInfo& prop : Properties())
    if (SameText(prop.Name, name)) return &prop;
  return nullptr;
}

bool TPublished::GetPropertyText(std::string_view name, std::string& text) const {
  const TPropInfo* prop = FindProperty(name);
  if (!prop) return false;
  text = ValueText(*prop);
  return true;
}

std::string TPublished::ValueText(const TPropInfo& prop) const {
  switch (prop.Kind) {
    case TPropKind::String:
      return FieldOf<std::string>(prop);
    case TPropKind::Integer:
      return ToText(FieldOf<std::int32_t>(prop));
    case TPropKind::Boolean:
      return ToText(FieldOf<bool>(prop));
    case TPropKind::Enum:
      return ToText(unsigned(FieldOf<std::uint8_t>(prop)));
    case TPropKind::Set:
      return ToText(FieldOf<std::uint32_t>(prop));
    case TPropKind::StringArray:
    case TPropKind::IntegerArray:
      break;
  }
  return {};
}

TPropTable ExtendProperties(const TPropTable& parent, std::initializer_list<TPropInfo> own) {
  // The parent's table is copied, so adding this class's entries leaves the parent's table
  // unchanged.
  TPropTable table = parent;
  table.insert(table.end(), own.begin(), own.end());
  return table;
}

}  // namespace norv
