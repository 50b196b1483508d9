// Who and where the running executable is. Computed once, read-only after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norv {

/// Version information of the executable: a VERSIONINFO resource on Windows,
/// the same fields compiled in on Linux.
struct TFileVersion {
  std::uint32_t Major = 0, Minor = 0, Release = 0, Build = 0;
  std::string BuildDateTime;    ///< "yyyy-mm-dd hh:nn:ss"
  std::uint16_t BuildYear = 0;
  std::string CompanyName;      ///< "" when the resource has none

  /// "major.minor", then ".release.build" when build != 0, else ".release"
  /// when release != 0.
  std::string Detailed() const;
  /// Any of the four numbers is not 0.
  bool HasNumbers() const { return Major || Minor || Release || Build; }
  /// major*65536 + minor*256 + release is not 0 (the version report's test).
  bool HasVersionLine() const { return Major * 65536u + Minor * 256u + Release != 0; }
};

/// Full path of the running executable (UTF-8).
const std::string& ExeFileName();
/// ExeFileName up to and including its last delimiter.
const std::string& ExeFolder();
/// File name of ExeFileName without its last extension.
const std::string& ExeName();
/// The executable's version information, loaded on first use.
const TFileVersion& ExeVersion();
/// The process arguments 1..N as UTF-8, split by the platform's standard
/// rules (double quotes group words and are removed).
const std::vector<std::string>& ProcessArguments();

}  // namespace norv
