// Whole-file reading and atomic replacement, with UTF-8 file names on both
// targets. Safe to call from any thread; two writers of the same file must be
// serialised by their caller (the last rename wins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace norv {

/// What ReadFileContent did.
enum class TFileRead : std::uint8_t {
  Read,        ///< the whole file is in `content`
  Missing,     ///< no file at that path
  NotRegular,  ///< a folder, a named pipe, a device...: not opened for reading
  TooLarge,    ///< more than the bound given: not kept
  Failed,      ///< cannot be opened or read
};

/// Reads the whole regular file `path` into `content`, never waiting for a
/// writer (see OpenRegularFile) and never keeping more than `maxBytes`. On any
/// result but Read, `content` is empty.
TFileRead ReadFileContent(const std::string& path, std::string& content, std::size_t maxBytes);

/// What WriteFileAtomically does with a symbolic link at the name.
enum class TLinkAtName : std::uint8_t {
  Follow,   ///< the link's target is replaced (a file an administrator linked on purpose)
  Replace,  ///< the link itself is replaced by the file, its target untouched
            ///< (a name in a folder others may write to)
};

/// Replaces the file `path` by `content`: writes a temporary file in the same
/// folder (created new, never through a link planted at its name), flushes it
/// to the disk (unless `flushToDisk` is false: a file rewritten often, whose
/// loss in a crash costs nothing, such as a status file) and renames it over
/// `path` (ReplaceFileAtomically). A symbolic link at `path` is followed, or
/// replaced itself, as `atLink` says. The new file gets the permissions of the
/// old one; a file without owner write permission (read-only) is not
/// replaced. True on success. On failure false,
/// `path` keeps its old content (or stays absent) and no temporary file is
/// left behind.
bool WriteFileAtomically(const std::string& path, std::string_view content, bool flushToDisk = true,
                         TLinkAtName atLink = TLinkAtName::Follow);

/// Flushes what was written to `file` down to the disk. True on success.
/// Platform-specific: fsync on Linux, FlushFileBuffers on Windows.
bool FlushFileToDisk(std::FILE* file);

}  // namespace norv
