/*
 * Checks and repairs UTF-8 and formats times for the status files. SequenceLength measures one
 * well-formed sequence at the front of a view. IsValidUtf8 and ValidUtf8 step through a text with
 * it: the first only answers yes or no, and the second copies the text, swapping each rejected
 * byte for a replacement. The two time texts both take their fields from LocalTime. The ISO form
 * also works out the UTC offset by turning those fields back into seconds with DaysFromCivil and
 * subtracting the clock value.
 */
#include "supervisor/status_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/local_time.h"

namespace norv {

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t SequenceLength(std::string_view text) {
  // The caller must pass a non-empty view: byte(0) is read before any size check. Both callers
  // below loop only while text is not empty.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is rejected here before any byte past the end is
  // read. For example, a three-byte lead followed by one more byte gives size 2 < 3, so 0 is
  // returned.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so February and its leap day end the year. Tracing 1970-01-01:
  // y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string ValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    std::size_t length = SequenceLength(text);
    // Only one byte is dropped per rejection, so the next byte is judged again. A three-byte
    // character cut after two bytes therefore gives two replacements: the lead fails on length and
    // the lone continuation byte fails as a lead.
    if (length == 0) {
      out += ReplacementCharacter;
      length = 1;
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string LocalDateTimeText(std::time_t t) {
  const std::tm tm = LocalTime(t);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string Iso8601LocalText(std::time_t t) {
  const std::tm tm = LocalTime(t);
  // The offset is what the local fields say minus what the clock says.
  const std::int64_t localSeconds =
      DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
          86400 +
      tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  // For a zone two hours ahead, local seconds exceed t by 7200, giving +120 minutes and "+02:00".
  // An offset of -330 minutes prints as "-05:30" from its absolute value.
  const std::int64_t offsetMinutes = (localSeconds - static_cast<std::int64_t>(t)) / 60;
  const std::int64_t absMinutes = std::llabs(offsetMinutes);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offsetMinutes < 0 ? '-' : '+',
                static_cast<int>(absMinutes / 60), static_cast<int>(absMinutes % 60));
  return buf;
}

}  // namespace norv
