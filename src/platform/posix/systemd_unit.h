// The unit file that registers the supervisor with systemd, and the unit
// names systemd accepts. Texts only: no file or process is touched here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// What /install registers.
struct TUnitFileSettings {
  std::string Description;
  /// What systemd runs: the executable, an absolute path, then its arguments.
  std::vector<std::string> Command;
  /// Other services, separated by ';', started before this one and required by it.
  std::string Dependencies;
  /// The longest the start may take before systemd gives up on it; 0: systemd's default.
  std::uint32_t StartTimeoutSeconds = 0;
  /// The longest an ordered stop may take before systemd ends what is left.
  std::uint32_t StopTimeoutSeconds = 0;
};

/// The open-file limit the unit gives the supervisor and its programs: each
/// program holds a few descriptors (its pipes, its log), and a few thousand
/// programs exceed the usual 1024.
constexpr std::uint32_t UnitOpenFileLimit = 65536;

/// The unit name of a service: `name` + ".service", or `name` when it already
/// ends with a unit type (".service", ".target", ".socket", ...). Empty when
/// systemd cannot take the name (a name ending with '@' is a template, not a
/// unit to run); then `problem` says why.
std::string UnitNameOf(std::string_view name, std::string& problem);

/// "Description=" and the text as one line systemd reads back unchanged.
std::string UnitDescriptionLine(std::string_view description);

/// The content of the unit file. Raises EService naming the bad value when
/// the command has no absolute executable, the executable holds a character
/// systemd refuses in a program name (quote, apostrophe, backslash), any word
/// holds a control character, or a dependency is no unit name.
std::string UnitFileText(const TUnitFileSettings& settings);

/// The words of the ExecStart line of `unitText` as systemd hands them to the
/// program: specifiers, quotes and escapes resolved, "$$" made "$" in the
/// arguments. False when there is no such line, or it holds a specifier, a
/// variable or an escape this unit never writes (so it would not run what
/// it says); then `problem` says why.
bool UnitExecStartWords(std::string_view unitText, std::vector<std::string>& words, std::string& problem);

}  // namespace norv
