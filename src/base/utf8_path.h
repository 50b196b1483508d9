// UTF-8 text <-> std::filesystem::path, the same on both targets (the
// program keeps every path as UTF-8 text; Windows paths are UTF-16 inside).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norv {

inline std::filesystem::path Utf8ToPath(std::string_view s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

inline std::string PathToUtf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace norv
