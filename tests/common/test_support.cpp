/*
 * Provides scratch folders and file helpers for the tests. TTempFolder builds a unique name under
 * the system's temporary folder from a random_device value, a clock stamp and a process-wide
 * counter. It creates the folder, removes group and others' write rights, and deletes the whole
 * tree when destroyed. WriteFile applies the same rights rule to the files it writes and to the
 * parent folder it creates. TConsoleEventHelper registers the norvchild helper while it lives and
 * clears the registration when destroyed.
 */
#include "common/test_support.h"

#include "platform/exe_info.h"
#include "platform/paths.h"
#include "platform/process_stop.h"
#include "base/utf8_path.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace norv::test {

TTempFolder::TTempFolder() {
  // The counter makes folders created in the same process differ even if the random value and the
  // stamp repeat.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path p = fs::temp_directory_path() /
               ("norvtest-" + std::to_string(rd()) + "-" + std::to_string(stamp % 1000000) + "-" +
                std::to_string(counter++));
  // This overload throws on failure, so the constructor fails rather than returning an object
  // without a folder.
  fs::create_directories(p);
  // A supervisor running as root refuses configuration others may write,
  // whatever the umask of the one who runs the tests.
  NoWriteByOthers(p);
  Path_ = PathToUtf8(p);
  char sep = static_cast<char>(fs::path::preferred_separator);
  // The trailing separator lets File() simply append the name, for example ".../norvtest-1-2-3/" +
  // "a.conf".
  if (Path_.back() != sep) Path_ += sep;
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  fs::remove_all(Utf8ToPath(Path_), ec);
}

std::string TTempFolder::File(std::string_view name) const { return Path_ + std::string(name); }

void WriteFile(const std::string& path, std::string_view content) {
  fs::path p = Utf8ToPath(path);
  // A parent folder that already exists is left as it is.
  if (p.has_parent_path() && !fs::exists(p.parent_path())) {
    fs::create_directories(p.parent_path());
    NoWriteByOthers(p.parent_path());
  }
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  NoWriteByOthers(p);
}

void NoWriteByOthers(const std::filesystem::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(Utf8ToPath(path), std::ios::binary);
  // A missing or unreadable file gives "", the same result as an empty file.
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string HelperProgram(std::string_view name) {
  // The helper gets the same extension as the running test executable.
  return ExeFolder() + std::string(name) + ExtractFileExt(ExeFileName());
}

TConsoleEventHelper::TConsoleEventHelper() { SetConsoleEventHelper(HelperProgram("norvchild")); }

TConsoleEventHelper::~TConsoleEventHelper() { SetConsoleEventHelper(""); }

}  // namespace norv::test
