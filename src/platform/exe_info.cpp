#include "platform/exe_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/exe_version_source.h"
#include "platform/paths.h"

namespace norv {
namespace {

// __DATE__ is "Mmm dd yyyy" (day padded with a space), __TIME__ "hh:mm:ss".
// This translation unit is compiled with the library, so both targets report
// the time the platform layer was built.
void FillBuildStamp(TFileVersion& version) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;
  const char* found = std::strstr(kMonths, std::string(date, 3).c_str());
  int month = found ? int(found - kMonths) / 3 + 1 : 1;
  int day = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
  int year = std::atoi(date + 7);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %s", year, month, day, __TIME__);
  version.BuildDateTime = text;
  version.BuildYear = static_cast<std::uint16_t>(year);
}

std::string WithoutLastExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::string TFileVersion::Detailed() const {
  std::string text = std::to_string(Major) + "." + std::to_string(Minor);
  if (Build != 0)
    text += "." + std::to_string(Release) + "." + std::to_string(Build);
  else if (Release != 0)
    text += "." + std::to_string(Release);
  return text;
}

const std::string& ExeFolder() {
  static const std::string folder = ExtractFilePath(ExeFileName());
  return folder;
}

const std::string& ExeName() {
  static const std::string name = WithoutLastExtension(ExtractFileName(ExeFileName()));
  return name;
}

const TFileVersion& ExeVersion() {
  static const TFileVersion version = [] {
    TFileVersion v = LoadExeVersionResource();
    FillBuildStamp(v);
    return v;
  }();
  return version;
}

}  // namespace norv
