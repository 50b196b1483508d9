#include "daemon/json_settings_reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "daemon/json_settings_writer.h"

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
  double Number = 0;         ///< valid for TType::Number

  bool IsInt32() const {
    return Type == TType::Integer && Integer >= std::numeric_limits<std::int32_t>::min() &&
           Integer <= std::numeric_limits<std::int32_t>::max();
  }

  /// The value as JSON text, for a report; long strings are cut.
  std::string JsonText() const {
    constexpr std::size_t kShown = 64;
    switch (Type) {
      case TType::Null:
        return "null";
      case TType::Bool:
        return Bool ? "true" : "false";
      case TType::Integer:
        return ToText(Integer);
      case TType::Number: {
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Number);
        return ec == std::errc() ? std::string(buffer, end) : "a number";
      }
      case TType::String:
        return Text.size() > kShown ? JsonQuoted(Text.substr(0, kShown)) + "..." : JsonQuoted(Text);
    }
    return {};
  }
};

/// SAX handler storing the members of the root object into the properties.
/// Values of unknown keys and values of the wrong type are skipped whole,
/// nested containers included, by counting their depth in Skip_.
class TPropertyHandler : public rj::BaseReaderHandler<rj::UTF8<>, TPropertyHandler> {
 public:
  /// With `single`, the root value is the value of that property instead of
  /// an object of members.
  TPropertyHandler(TPublished& object, const TPropInfo* single, std::vector<TRejectedValue>* rejected)
      : Object_(object), Rejected_(rejected) {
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
  bool Double(double d) { return Scalar({TScalar::TType::Number, false, 0, {}, d}); }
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
      Reject("{...}");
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
      Reject("[...]");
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
      if (!AddElement(value)) Reject(value.JsonText());
    } else if (Prop_) {
      if (!StoreValue(*Prop_, value)) Reject(value.JsonText());
      Prop_ = nullptr;
    }
    return true;
  }

  void EndSkipped() {
    if (--Skip_ == 0 && !InArray_) Prop_ = nullptr;
  }

  /// False when the value does not fit the property, which keeps its value.
  bool StoreValue(const TPropInfo& prop, const TScalar& value) {
    using T = TScalar::TType;
    switch (prop.Kind) {
      case TPropKind::String:
        if (value.Type != T::String) return false;
        Object_.FieldOf<std::string>(prop) = std::string(value.Text);
        return true;
      case TPropKind::Integer:
        if (!value.IsInt32()) return false;
        Object_.FieldOf<std::int32_t>(prop) = static_cast<std::int32_t>(value.Integer);
        return true;
      case TPropKind::Boolean:
        if (value.Type != T::Bool) return false;
        Object_.FieldOf<bool>(prop) = value.Bool;
        return true;
      case TPropKind::Enum: {
        if (value.Type != T::String || !prop.Enum) return false;
        int ordinal = prop.Enum->Find(value.Text);
        if (ordinal < 0 || ordinal > 255) return false;
        Object_.FieldOf<std::uint8_t>(prop) = static_cast<std::uint8_t>(ordinal);
        return true;
      }
      case TPropKind::Set:
      case TPropKind::StringArray:
      case TPropKind::IntegerArray:
        return false;  // a scalar where an array belongs
    }
    return false;
  }

  /// Notes that the value of Prop_ (a known key), or one element of its
  /// array, was skipped.
  void Reject(std::string value) {
    if (Rejected_ && Prop_ && InRoot_) Rejected_->push_back({Prop_->Name, std::move(value), InArray_});
  }

  /// False when the element does not fit the array, which goes on without it.
  bool AddElement(const TScalar& value) {
    using T = TScalar::TType;
    switch (Prop_->Kind) {
      case TPropKind::Set: {
        if (value.Type != T::String || !Prop_->Enum) return false;
        if (value.Text == "*") {
          SetBits_ |= Prop_->Enum->AllBits();
          return true;
        }
        int ordinal = Prop_->Enum->Find(value.Text);
        if (ordinal < 0 || ordinal >= 32) return false;
        SetBits_ |= std::uint32_t(1) << ordinal;
        return true;
      }
      case TPropKind::StringArray:
        if (value.Type != T::String) return false;
        Strings_.emplace_back(value.Text);
        return true;
      case TPropKind::IntegerArray:
        if (!value.IsInt32()) return false;
        Integers_.push_back(static_cast<std::int32_t>(value.Integer));
        return true;
      default:
        return false;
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
  std::vector<TRejectedValue>* Rejected_;
  bool InRoot_ = false;              ///< inside the root object (or single-value mode)
  const TPropInfo* Prop_ = nullptr;  ///< property whose value comes next
  int Skip_ = 0;                     ///< depth of the container being skipped
  bool InArray_ = false;             ///< collecting the elements of Prop_
  std::uint32_t SetBits_ = 0;
  std::vector<std::string> Strings_;
  std::vector<std::int32_t> Integers_;
};

/// 1-based line and byte column of `offset` in `text`.
void PlaceOf(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
  offset = std::min(offset, text.size());
  std::size_t lineStart = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + lineStart, '\n'));
  column = offset - lineStart + 1;
}

bool Parse(TPublished& object, const TPropInfo* single, std::string_view text, TSettingsReadReport* report,
           std::vector<TRejectedValue>* rejected) {
  if (text.empty()) {
    if (report) {
      report->Line = report->Column = 1;
      report->Error = "the text is empty";
    }
    return false;
  }
  TPropertyHandler handler(object, single, rejected);
  rj::MemoryStream stream(text.data(), text.size());
  rj::Reader reader;
  rj::ParseResult result = reader.Parse<kParseFlags>(stream, handler);
  if (!result.IsError()) return true;
  if (report) {
    PlaceOf(text, result.Offset(), report->Line, report->Column);
    // A handler refusal means the root was not an object.
    report->Error = result.Code() == rj::kParseErrorTermination ? "the text is not one JSON object"
                                                                : rj::GetParseError_En(result.Code());
  }
  return false;
}

}  // namespace

bool TSettingsReadReport::Rejects(std::string_view key) const {
  for (const TRejectedValue& r : Rejected)
    if (SameText(r.Key, key)) return true;
  return false;
}

bool ReadJsonSettings(TPublished& object, std::string_view text, TSettingsReadReport* report) {
  return Parse(object, nullptr, text, report, report ? &report->Rejected : nullptr);
}

bool ReadJsonValue(TPublished& object, const TPropInfo& prop, std::string_view text,
                   std::vector<TRejectedValue>* rejected) {
  return Parse(object, &prop, text, nullptr, rejected);
}

}  // namespace norv
