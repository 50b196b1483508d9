// Last-write times of files, for archives that keep the date of the file
// they were made from. Portable; safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace norv {

/// The last-write time of `path` (UTF-8); nullopt when it cannot be read.
std::optional<std::filesystem::file_time_type> FileWriteTime(const std::string& path);
/// Sets the last-write time of `path`; false on failure.
bool SetFileWriteTime(const std::string& path, std::filesystem::file_time_type time);
/// Whole seconds since 1970-01-01 UTC (what a gzip header stores); times
/// before 1970 give 0.
std::int64_t FileTimeToUnixSeconds(std::filesystem::file_time_type time);

}  // namespace norv
