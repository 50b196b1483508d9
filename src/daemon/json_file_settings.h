// TJsonFileSettings: the base of every configuration object. Its published
// properties are read from one file (tolerant JSON, INI as a fallback) and can
// be written back, human-readable, when their text has changed.
//
// No lock: the owner loads and saves from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/published.h"

namespace norv {

enum TSettingsFileOption : std::uint8_t {
  sfoSaveDisabled,    ///< SaveSettingsIfChanged never writes
  sfoIniOnly,         ///< loading reads INI only
  sfoWriteIni,        ///< saving writes INI; set when a file was read as INI
  sfoNoEnumComments,  ///< no comments after enumeration and set values
};
using TSettingsFileOptions = std::uint8_t;  ///< bit N = option N
constexpr TSettingsFileOptions SfoBit(TSettingsFileOption o) { return TSettingsFileOptions(1u << o); }

class TJsonFileSettings : public TPublished {
 public:
  TJsonFileSettings() = default;
  ~TJsonFileSettings() override = default;

  std::string InitialContent;  ///< raw text last read or written; "" after a failed load
  std::string SectionName;     ///< INI section
  std::string FileName;        ///< the bound file
  TSettingsFileOptions SettingsOptions = 0;
  std::uint8_t IniOptions = 15;
  std::uint32_t ContentHash = 0;  ///< hash of InitialContent (0 after a failed load)

  const TPropTable& Properties() const override;

  /// Hook run after a successful parse; false makes the load fail.
  virtual bool ValidateLoaded() { return true; }
  /// Binds the object to `file` and loads it; true when read and parsed.
  virtual bool LoadSettingsFile(const std::string& file, const std::string& section);
  /// Writes the file when its serialised text differs from InitialContent;
  /// true when written.
  virtual bool SaveSettingsIfChanged();

  /// Parses `text` into the properties (JSON, then INI from `section`); true
  /// when one of them read the text and ValidateLoaded agreed. Values read
  /// before a failure stay. A leading UTF-8 byte order mark is ignored.
  bool ParseText(std::string_view text, const std::string& section);
  /// The human-readable JSON form (tabs, CR LF, enum comments unless
  /// sfoNoEnumComments), every property in declaration order.
  std::string ToJsonText() const;
  /// The INI form: "[section]" then one key=value line per property.
  std::string ToIniText() const;
  /// The 32-bit content hash used for ContentHash.
  static std::uint32_t HashContent(std::string_view bytes);
};

}  // namespace norv
