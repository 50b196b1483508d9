#include "daemon/json_settings_reader.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace norv {

namespace {

namespace rj = rapidjson;

// Iterative parsing keeps a deeply nested text from exhausting the stack.
constexpr unsigned kParseFlags = rj::kParseCommentsFlag | rj::kParseTrailingCommasFlag | rj::kParseIterativeFlag;

/// One JSON scalar as the SAX reader reports it.
struct TScalar {
  enum class TType { Null, Bool, Integer, Number, String } Type = TType::Null;
  bool Bool = false;
  std::int64_t Integer = 0;  ///< valid for TType::Integer
  std::string_view Text;     ///< valid for TType::String during the callback

  bool IsInt32() const {
    return Type == TType::Integer && Integer >= std::numeric_limits<std::int32_t>::min() &&
           Integer <= std::numeric_limits<std::int32_t>::max();
  }
};

/// SAX handler storing the members of the root object into the properties.
/// Values of unknown keys and values of the wrong type are skipped whole,
/// nested containers included, by counting their depth in Skip_.
class TPropertyHandler : public rj::BaseReaderHandler<rj::UTF8<>, TPropertyHandler> {
 public:
  /// With `single`, the root value is the value of that property instead of
  /// an object of members.
  TPropertyHandler(TPublished& object, const TPropInfo* single) : Object_(object) {
    if (single) {
      InRoot_ = true;
      Prop_ = single;
    }
  }

  bool Null() { return Scalar({}); }
  bool Bool(bool b) { return Scalar({TScalar::TType::Bool, b, 0, {}}); }
  bool Int(int i) { return Integer(i); }
  bool Uint(unsigned u) { return Integer(u); }
  bool Int64(std::int64_t i) { return Integer(i); }
  bool Uint64(std::uint64_t u) {
    // Beyond every 32-bit value anyway; clamp so the range test rejects it.
    return Integer(u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                              : std::int64_t(u));
  }
  bool Double(double) { return Scalar({TScalar::TType::Number, false, 0, {}}); }
  bool RawNumber(const char*, rj::SizeType, bool) { return Scalar({TScalar::TType::Number, false, 0, {}}); }
  bool String(const char* s, rj::SizeType length, bool) {
    return Scalar({TScalar::TType::String, false, 0, std::string_view(s, length)});
  }

  bool StartObject() {
    if (Skip_ > 0) {
      ++Skip_;
    } else if (!InRoot_) {
      InRoot_ = true;
    } else {
      Skip_ = 1;  // an object is never a property value here
    }
    return true;
  }
  bool Key(const char* s, rj::SizeType length, bool) {
    if (Skip_ == 0) Prop_ = Object_.FindProperty(std::string_view(s, length));
    return true;
  }
  bool EndObject(rj::SizeType) {
    if (Skip_ > 0) EndSkipped();
    return true;
  }

  bool StartArray() {
    if (Skip_ > 0) {
      ++Skip_;
      return true;
    }
    if (!InRoot_) return false;  // the root must be an object
    if (!InArray_ && Prop_ && IsArrayKind(Prop_->Kind)) {
      InArray_ = true;
      SetBits_ = 0;
      Strings_.clear();
      Integers_.clear();
    } else {
      Skip_ = 1;  // unknown key, wrong type, or an array inside the array
    }
    return true;
  }
  bool EndArray(rj::SizeType) {
    if (Skip_ > 0) {
      EndSkipped();
    } else if (InArray_) {
      StoreArray();
      InArray_ = false;
      Prop_ = nullptr;
    }
    return true;
  }

 private:
  static bool IsArrayKind(TPropKind kind) {
    return kind == TPropKind::Set || kind == TPropKind::StringArray || kind == TPropKind::IntegerArray;
  }

  bool Integer(std::int64_t i) { return Scalar({TScalar::TType::Integer, false, i, {}}); }

  bool Scalar(const TScalar& value) {
    if (Skip_ > 0) return true;
    if (!InRoot_) return false;  // the root must be an object
    if (InArray_) {
      AddElement(value);
    } else if (Prop_) {
      StoreValue(*Prop_, value);
      Prop_ = nullptr;
    }
    return true;
  }

  void EndSkipped() {
    if (--Skip_ == 0 && !InArray_) Prop_ = nullptr;
  }

  void StoreValue(const TPropInfo& prop, const TScalar& value) {
    using T = TScalar::TType;
    switch (prop.Kind) {
      case TPropKind::String:
        if (value.Type == T::String) Object_.FieldOf<std::string>(prop) = std::string(value.Text);
        break;
      case TPropKind::Integer:
        if (value.IsInt32()) Object_.FieldOf<std::int32_t>(prop) = static_cast<std::int32_t>(value.Integer);
        break;
      case TPropKind::Boolean:
        if (value.Type == T::Bool) Object_.FieldOf<bool>(prop) = value.Bool;
        break;
      case TPropKind::Enum:
        if (value.Type == T::String && prop.Enum) {
          int ordinal = prop.Enum->Find(value.Text);
          if (ordinal >= 0 && ordinal <= 255) Object_.FieldOf<std::uint8_t>(prop) = static_cast<std::uint8_t>(ordinal);
        }
        break;
      case TPropKind::Set:
      case TPropKind::StringArray:
      case TPropKind::IntegerArray:
        break;  // a scalar where an array belongs
    }
  }

  void AddElement(const TScalar& value) {
    using T = TScalar::TType;
    switch (Prop_->Kind) {
      case TPropKind::Set:
        if (value.Type == T::String && Prop_->Enum) {
          if (value.Text == "*") {
            SetBits_ |= Prop_->Enum->AllBits();
          } else {
            int ordinal = Prop_->Enum->Find(value.Text);
            if (ordinal >= 0 && ordinal < 32) SetBits_ |= std::uint32_t(1) << ordinal;
          }
        }
        break;
      case TPropKind::StringArray:
        if (value.Type == T::String) Strings_.emplace_back(value.Text);
        break;
      case TPropKind::IntegerArray:
        if (value.IsInt32()) Integers_.push_back(static_cast<std::int32_t>(value.Integer));
        break;
      default:
        break;
    }
  }

  void StoreArray() {
    switch (Prop_->Kind) {
      case TPropKind::Set:
        Object_.FieldOf<std::uint32_t>(*Prop_) = SetBits_;
        break;
      case TPropKind::StringArray:
        Object_.FieldOf<std::vector<std::string>>(*Prop_) = std::move(Strings_);
        break;
      case TPropKind::IntegerArray:
        Object_.FieldOf<std::vector<std::int32_t>>(*Prop_) = std::move(Integers_);
        break;
      default:
        break;
    }
  }

  TPublished& Object_;
  bool InRoot_ = false;              ///< inside the root object (or single-value mode)
  const TPropInfo* Prop_ = nullptr;  ///< property whose value comes next
  int Skip_ = 0;                     ///< depth of the container being skipped
  bool InArray_ = false;             ///< collecting the elements of Prop_
  std::uint32_t SetBits_ = 0;
  std::vector<std::string> Strings_;
  std::vector<std::int32_t> Integers_;
};

bool Parse(TPublished& object, const TPropInfo* single, std::string_view text) {
  if (text.empty()) return false;
  TPropertyHandler handler(object, single);
  rj::MemoryStream stream(text.data(), text.size());
  rj::Reader reader;
  return !reader.Parse<kParseFlags>(stream, handler).IsError();
}

}  // namespace

bool ReadJsonSettings(TPublished& object, std::string_view text) { return Parse(object, nullptr, text); }

bool ReadJsonValue(TPublished& object, const TPropInfo& prop, std::string_view text) {
  return Parse(object, &prop, text);
}

}  // namespace norv
