// The unit file that registers the supervisor with systemd, and the unit
// names systemd accepts. Texts only: no file or process is touched here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv {

/// What /install registers.
struct TUnitFileSettings {
  std::string Description;
  /// The command line systemd runs (Windows rules: the executable, then its
  /// arguments); the executable must be an absolute path.
  std::string Command;
  /// Other services, separated by ';', started before this one and required by it.
  std::string Dependencies;
  /// The longest an ordered stop may take before systemd ends what is left.
  std::uint32_t StopTimeoutSeconds = 0;
};

/// The unit name of a service: `name` + ".service", or `name` when it already
/// ends with a unit type (".service", ".target", ".socket", ...). Empty when systemd cannot take the name; then
/// `problem` says why.
std::string UnitNameOf(std::string_view name, std::string& problem);

/// "Description=" and the text as one line systemd reads back unchanged.
std::string UnitDescriptionLine(std::string_view description);

/// The content of the unit file. Raises EService naming the bad value when
/// the command has no absolute executable or a dependency is no unit name.
std::string UnitFileText(const TUnitFileSettings& settings);

}  // namespace norv
