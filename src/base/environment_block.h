// Environment blocks as the launcher takes them: entries "NAME=VALUE", each
// ended by a NUL, the block ended by one more NUL. Portable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// The entries of `block`, in order; empty entries are skipped, so a block
/// with or without its final NUL reads the same.
std::vector<std::string> EnvironmentEntries(std::string_view block);

/// The name of an entry: the text before the first '=' after its first
/// character (Windows keeps hidden entries such as "=C:=C:\\").
std::string_view EnvironmentEntryName(std::string_view entry);

/// `inherited` with `given` added in order; an added entry replaces an earlier
/// one of the same name (names compared without ASCII letter case when
/// `ignoreCase`), so the given value is the one the program sees.
std::vector<std::string> MergeEnvironment(std::vector<std::string> inherited,
                                          const std::vector<std::string>& given, bool ignoreCase);

}  // namespace norv
