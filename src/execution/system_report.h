// The machine's state in a few lines: what a notification mail carries and
// what a text-file target gets as its CPU load. Portable; the facts come from
// the platform's system information.
#pragma once

#include <ctime>
#include <string>

namespace norv {

/// "U:<user %> K:<kernel %>" of the CPU time since the system started,
/// e.g. "U:12.5% K:3.1%".
std::string CpuLoadText();

/// "Current UTC date: <date> (<unix seconds>)", "Memory used: ...", "Current
/// disk free: <free>/<total>" (of the executable's disk), "Load: ...", "Exe:
/// ...", "OS: ...", "Cpu: ...", "Bios: ..."; each line ends "\r\n". `now` is
/// the current time.
std::string SystemReportText(std::time_t now);

}  // namespace norv
