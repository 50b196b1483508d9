/*
 * Builds the multi-line console texts from the text constants: the banner, the help text, outcome
 * lines, byte sizes and the version report. Widths and cuts count UTF-8 characters by skipping
 * continuation bytes, so a non-ASCII title is underlined to its character count, not its byte
 * count. Each builder joins its lines with "\n" and leaves colours and line endings to the caller.
 */
#include "daemon/daemon_texts.h"

#include <cstdio>

#include "base/text.h"

namespace norv::daemon_text {

namespace {

constexpr std::string_view kBannerSeparator = " - ";
constexpr size_t kMaxSubtitle = 1000;

// Characters, not bytes: a UTF-8 title is underlined to its visible width.
size_t CharacterCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// At most `count` characters of `s`, never cutting a UTF-8 sequence.
std::string_view FirstCharacters(std::string_view s, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of the character after the count, so a multi-byte sequence is
      // never cut in half.
      if (seen == count) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

}  // namespace

TBannerText BannerText(std::string_view description) {
  std::string_view title = description;
  std::string_view subtitle;
  // Only the first " - " splits; any later ones stay in the subtitle.
  size_t at = description.find(kBannerSeparator);
  if (at != std::string_view::npos) {
    title = description.substr(0, at);
    subtitle = FirstCharacters(description.substr(at + kBannerSeparator.size()), kMaxSubtitle);
  }
  TBannerText banner;
  // Example: the title "Svc 1.0" (7 characters) gives " Svc 1.0" over 9 dashes, 2 more than the
  // title to cover its leading space and one more column.
  banner.Head = " " + std::string(title) + "\n" + std::string(CharacterCount(title) + 2, '-');
  if (!subtitle.empty()) banner.Subtitle = " " + std::string(subtitle);
  return banner;
}

std::string SwitchesText(std::string_view exeName, std::string_view customHelp) {
  // The first line is three spaces, the name, then " /console", so an indent of the name's width
  // plus 4 lines the later lines up under "/console".
  std::string indent(CharacterCount(exeName) + 4, ' ');
  std::string text = std::string(TrySwitches) + "\n   " + std::string(exeName) + std::string(SwitchesFirst) + "\n" +
                     indent + std::string(SwitchesSecond);
  if (!customHelp.empty())
    for (const std::string& line : SplitText(customHelp, '\n')) text += "\n" + indent + line;
  return text;
}

std::string OutcomeText(bool success, int errorCode, std::string_view errorText, std::string_view verbName,
                        std::string_view argument, std::string_view serviceName) {
  std::string message = success ? std::string(Success) : Fmt(ErrorOccurred, errorCode, errorText);
  if (argument.empty()) return Fmt(Outcome, message, verbName, serviceName);
  return Fmt(OutcomeWithArgument, message, argument, verbName, serviceName);
}

std::string ByteSizeText(std::uint64_t bytes) {
  if (bytes < 1024) return Fmt("% B", bytes);
  static const char kUnits[] = {'K', 'M', 'G', 'T'};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Example: 1536 bytes gives 1.5 and "1.5 KB". The loop stops at T, so 2^60 bytes prints "1024.0
  // TB".
  while (value >= 1024.0 && unit + 1 < sizeof kUnits) {
    value /= 1024.0;
    ++unit;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f %cB", value, kUnits[unit]);
  return buf;
}

std::string VersionReportText(std::string_view serviceName, std::uint64_t fileSize, const TFileVersion& version,
                              std::string_view md5, std::string_view sha256, std::string_view osText) {
  std::string text = Fmt(" %\n Size:       % bytes (%)\n Build date: %\n MD5:        %\n SHA256:     %\n Running OS: %",
                         serviceName, fileSize, ByteSizeText(fileSize), version.BuildDateTime, md5, sha256, osText);
  if (version.HasVersionLine()) text += "\n Version:    " + version.Detailed();
  return text;
}

}  // namespace norv::daemon_text
