#include "platform/exe_info.h"

#include <unistd.h>

#include <cstdio>

#include "build_version.h"
#include "platform/exe_version_source.h"
#include "platform/files.h"

namespace norv {

const std::string& ExeFileName() {
  static const std::string name = [] {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
  }();
  return name;
}

const std::vector<std::string>& ProcessArguments() {
  // The kernel keeps argv as NUL-terminated words; the shell has already
  // done the splitting and removed the quotes.
  static const std::vector<std::string> arguments = [] {
    std::string all;
    if (std::FILE* in = FOpenUtf8("/proc/self/cmdline", "rb")) {  // close-on-exec
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) all.append(buffer, n);
      std::fclose(in);
    }
    std::vector<std::string> words;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      words.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (!words.empty()) words.erase(words.begin());
    return words;
  }();
  return arguments;
}

TFileVersion LoadExeVersionResource() {
  // "+ 0" keeps a part that the project version leaves out (empty) at 0.
  TFileVersion version;
  version.Major = NORV_VERSION_MAJOR + 0;
  version.Minor = NORV_VERSION_MINOR + 0;
  version.Release = NORV_VERSION_RELEASE + 0;
  version.Build = NORV_VERSION_BUILD + 0;
  version.CompanyName = NORV_COMPANY_NAME;
  return version;
}

}  // namespace norv
