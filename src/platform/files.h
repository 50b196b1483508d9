// File helpers with UTF-8 names on both targets.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace norv {

/// std::fopen with a UTF-8 file name (wide names on Windows).
std::FILE* FOpenUtf8(const std::string& path, const char* mode);

}  // namespace norv
