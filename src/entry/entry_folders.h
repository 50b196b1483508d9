// The folders the entry derives from the executable's location.
#pragma once

#include <string>

namespace norv {

/// The work folder path (no trailing delimiter): ExeFolder joined with
/// ExeName. An executable without extension (Linux) would make that path
/// the executable itself, so ".d" is appended then.
std::string EntryWorkPath();

/// The `config` parameter's default: base/exe/services/exe.settings.
std::string DefaultConfigFile(const std::string& baseFolder, const std::string& exeName);

}  // namespace norv
