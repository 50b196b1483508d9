/*
 * Builds a plain-text report of the machine's state: UTC date, memory use, free space on the
 * executable's disk, CPU shares, executable name and version, operating system, processor and
 * BIOS. Each figure comes from a platform query, and memory or disk figures read "unknown" when
 * the platform gives none.
 */
#include "execution/system_report.h"

#include <chrono>
#include <cstdio>

#include "base/text.h"
#include "daemon/daemon_texts.h"
#include "platform/exe_info.h"
#include "platform/system_info.h"

namespace norv {

namespace {

std::string Percent(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return text;
}

// "2026-12-16 15:04:40"
std::string UtcDateText(std::time_t now) {
  using namespace std::chrono;
  sys_seconds at{seconds{now}};
  // Whole days are floored off the seconds, leaving the time of day for hh_mm_ss; e.g. now = 90061
  // gives 1970-01-02 and 01:01:01.
  sys_days day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss<seconds> time{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                int(time.seconds().count()));
  return text;
}

std::string MemoryUsedText() {
  TMemoryStatus memory = MemoryStatus();
  // A zero total means the platform gave no memory figures.
  if (memory.Total == 0) return "unknown";
  // Clamped at zero when the reported available memory is not below the total.
  std::uint64_t used = memory.Total > memory.Available ? memory.Total - memory.Available : 0;
  return Fmt("% of %", daemon_text::ByteSizeText(used), daemon_text::ByteSizeText(memory.Total));
}

std::string DiskFreeText() {
  std::uint64_t freeBytes = 0, totalBytes = 0;
  if (!DiskSpace(ExeFolder(), freeBytes, totalBytes)) return "unknown/unknown";
  return Fmt("%/%", daemon_text::ByteSizeText(freeBytes), daemon_text::ByteSizeText(totalBytes));
}

}  // namespace

std::string CpuLoadText() {
  TCpuShares shares = CpuShares();
  return Fmt("U:% K:%", Percent(shares.User), Percent(shares.Kernel));
}

std::string SystemReportText(std::time_t now) {
  return Fmt(
      "Current UTC date: % (%)\r\nMemory used: %\r\nCurrent disk free: %\r\nLoad: %\r\nExe: %\r\nOS: %\r\n"
      "Cpu: %\r\nBios: %\r\n",
      UtcDateText(now), static_cast<std::int64_t>(now), MemoryUsedText(), DiskFreeText(), CpuLoadText(),
      Fmt("% %", ExeFileName(), ExeVersion().Detailed()), OperatingSystemText(), ProcessorText(), BiosText());
}

}  // namespace norv
