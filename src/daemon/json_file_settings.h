// TJsonFileSettings: the base of every configuration object. Its published
// properties are read from one file (tolerant JSON, INI as a fallback) and can
// be written back, human-readable, when their text has changed.
//
// No lock: the owner loads and saves from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/json_settings_reader.h"
#include "daemon/published.h"
#include "platform/file_content.h"

namespace norv {

enum TSettingsFileOption : std::uint8_t {
  sfoSaveDisabled,    ///< SaveSettingsIfChanged never writes
  sfoIniOnly,         ///< loading reads INI only
  sfoWriteIni,        ///< saving writes INI; set when a file was read as INI, cleared when read as JSON
  sfoNoEnumComments,  ///< no comments after enumeration and set values
};
using TSettingsFileOptions = std::uint8_t;  ///< bit N = option N
constexpr TSettingsFileOptions SfoBit(TSettingsFileOption o) { return TSettingsFileOptions(1u << o); }

/// The largest settings or definition file read; a larger one is refused
/// whole rather than held in memory.
constexpr std::size_t SettingsFileMaxBytes = std::size_t(1) << 20;

/// What the last LoadSettingsFile met, for the owner to report.
struct TSettingsLoad {
  TFileRead File = TFileRead::Missing;
  std::string Section;      ///< the INI section asked for
  bool JsonFailed = false;  ///< JSON was tried on a non-empty text and failed
  bool ReadAsIni = false;   ///< the INI fallback found its section
  bool LooksLikeJson = false;  ///< the text starts with "{", so INI was not meant
  TSettingsReadReport Report;  ///< the JSON error's place, the values skipped
  bool Utf16 = false;          ///< UTF-16 with its byte order mark, read as UTF-8
  /// Offset in the file of the first byte that is not UTF-8 (a legacy code
  /// page); npos when there is none. Such bytes are read as they are.
  std::size_t BadUtf8Offset = std::string_view::npos;
};

class TJsonFileSettings : public TPublished {
 public:
  TJsonFileSettings() = default;
  ~TJsonFileSettings() override = default;

  std::string InitialContent;  ///< text last read (UTF-16 as UTF-8) or written; "" after a failed load
  std::string SectionName;     ///< INI section
  std::string FileName;        ///< the bound file
  TSettingsFileOptions SettingsOptions = 0;
  std::uint8_t IniOptions = 15;
  std::uint32_t ContentHash = 0;  ///< hash of InitialContent (0 after a failed load)
  TSettingsLoad LastLoad;         ///< what the last LoadSettingsFile met

  const TPropTable& Properties() const override;

  /// Hook run after a successful parse; false makes the load fail.
  virtual bool ValidateLoaded() { return true; }
  /// Binds the object to `file` and loads it; true when read and parsed.
  /// Only a regular file of at most SettingsFileMaxBytes is read; anything
  /// else fails like a missing file (LastLoad tells which). UTF-16 with a
  /// byte order mark (either order) is read as its UTF-8 text; other bytes
  /// are read as they are, UTF-8 expected.
  virtual bool LoadSettingsFile(const std::string& file, const std::string& section);
  /// What an administrator should hear about the last load, one sentence
  /// each, naming the file: a file that is not regular, too large or
  /// unreadable; a text that is not valid JSON (line, column, reason) and not
  /// INI with the right section either, or that looked like JSON; bytes that
  /// are not UTF-8 (the offset of the first); each value or list item
  /// skipped for its type or range, except those of `quietKeys`. Empty when
  /// the load went well, or the file is missing or empty.
  std::vector<std::string> LoadProblems(const std::vector<std::string_view>& quietKeys = {}) const;
  /// Writes the file when its serialised text differs from InitialContent;
  /// true when written. Always UTF-8 without a byte order mark: a file read
  /// as UTF-16 is converted, which the log notes.
  virtual bool SaveSettingsIfChanged();

  /// Parses `text` into the properties (JSON, then INI from `section`); true
  /// when one of them read the text and ValidateLoaded agreed. Values read
  /// before a failure stay. A leading UTF-8 byte order mark is ignored.
  /// `load`, when given, receives what went wrong.
  bool ParseText(std::string_view text, const std::string& section, TSettingsLoad* load = nullptr);
  /// The human-readable JSON form (tabs, CR LF, enum comments unless
  /// sfoNoEnumComments), every property in declaration order.
  std::string ToJsonText() const;
  /// The INI form: "[section]" then one key=value line per property.
  std::string ToIniText() const;
  /// The 32-bit content hash used for ContentHash.
  static std::uint32_t HashContent(std::string_view bytes);
};

}  // namespace norv
