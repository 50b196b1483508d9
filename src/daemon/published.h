// Published properties: one table per class that drives reading and writing
// the settings files and access to a property by name as text. A class lists
// its own properties once, after its parent's, in declaration order; nothing
// else in the program names a key by hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// How a field is stored in the object.
enum class TPropKind : std::uint8_t {
  String,        ///< std::string (UTF-8)
  Integer,       ///< std::int32_t
  Boolean,       ///< bool
  Enum,          ///< std::uint8_t ordinal of the value
  Set,           ///< std::uint32_t, bit N set = value N in the set
  StringArray,   ///< std::vector<std::string>
  IntegerArray,  ///< std::vector<std::int32_t>
};

/// Value names of an enumeration or of a set's element type, in ordinal order,
/// with their lower-case prefix ("llError", "soReplaceEnv").
struct TEnumInfo {
  std::vector<std::string_view> Names;
  /// The name without its lower-case prefix ("Error"), as shown to people.
  static std::string_view DisplayName(std::string_view fullName);
  /// Ordinal of the value called `name`, or -1. A name starting with a
  /// lower-case letter is first compared with the full names ignoring ASCII
  /// case ("llerror"); then every name is compared exactly with the display
  /// names ("Error").
  int Find(std::string_view name) const;
  /// The bits of every value (a complete set).
  std::uint32_t AllBits() const;
};

class TPublished;

struct TPropInfo {
  std::string_view Name;  ///< the key in files, compared without ASCII case
  TPropKind Kind;
  const TEnumInfo* Enum;  ///< value names for Enum and Set; nullptr otherwise
  void* (*Field)(TPublished& object);  ///< address of the field in `object`
};

using TPropTable = std::vector<TPropInfo>;

/// Root of every object with published properties.
class TPublished {
 public:
  virtual ~TPublished() = default;
  /// Every published property, the parent's first, in declaration order.
  virtual const TPropTable& Properties() const = 0;

  /// The property named `name` (ASCII case ignored), or nullptr.
  const TPropInfo* FindProperty(std::string_view name) const;
  /// The value as text: strings as they are, integers in decimal, booleans
  /// "1"/"0"... see ValueText. Returns false when there is no such property.
  bool GetPropertyText(std::string_view name, std::string& text) const;
  /// Value-as-text of one property: strings unchanged, integers decimal,
  /// booleans, enumerations and sets as their ordinal number, arrays empty.
  std::string ValueText(const TPropInfo& prop) const;

  template <typename T>
  T& FieldOf(const TPropInfo& prop) { return *static_cast<T*>(prop.Field(*this)); }
  template <typename T>
  const T& FieldOf(const TPropInfo& prop) const {
    return *static_cast<const T*>(prop.Field(const_cast<TPublished&>(*this)));
  }
};

/// Builds a table: the parent's properties followed by `own`.
TPropTable ExtendProperties(const TPropTable& parent, std::initializer_list<TPropInfo> own);

}  // namespace norv

/// One table entry; `Class::Field` is the property, its name the key.
#define NORV_PROP(Class, Field, Kind)                                                         \
  ::norv::TPropInfo {                                                                         \
    #Field, ::norv::TPropKind::Kind, nullptr,                                                 \
        [](::norv::TPublished& o) -> void* { return &static_cast<Class&>(o).Field; }          \
  }
/// An enumeration or set entry with its value names.
#define NORV_PROP_ENUM(Class, Field, Kind, EnumInfo)                                          \
  ::norv::TPropInfo {                                                                         \
    #Field, ::norv::TPropKind::Kind, &(EnumInfo),                                             \
        [](::norv::TPublished& o) -> void* { return &static_cast<Class&>(o).Field; }          \
  }
