// Retention by age of rotated log archives. Portable; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norv {

/// Names of archive `number` of a series (one or more spellings, e.g. with
/// and without ".gz").
using TArchiveNames = std::function<std::vector<std::string>(int number)>;

/// Removes the archives of the series of `currentFile` last written more than
/// `keepDays` days before `now` (Unix seconds); returns the names removed.
/// The archives are looked for as numbers 1, 2, ... up to `maxNumber` (0: up
/// to the first number of which no spelling exists). Only a regular file
/// beside `currentFile` is removed: never a link, a folder, or a name
/// elsewhere. `keepDays` 0 or less: nothing is removed.
std::vector<std::string> RemoveExpiredArchives(const std::string& currentFile, const TArchiveNames& names,
                                               std::int32_t keepDays, std::int64_t now, int maxNumber = 0);

/// The highest number 1, 2, ... of which an archive exists, counting up
/// from 1 until one is missing; 0 when there is none.
int LastArchiveNumber(const TArchiveNames& names);

}  // namespace norv
