/*
 * Applies the Windows or POSIX path text rules held in a TPathRules value, without touching the
 * disk. TidyPathWith normalises delimiters, splits off the root with SplitRoot, resolves "." and
 * ".." with ResolveSegments and joins the segments again. MakeAbsolutePathWith joins a relative
 * path to a base, or to the base's drive, and then tidies the result. SplitRoot and
 * ResolveSegments expect delimiters already normalised; the other helpers also accept '/' on
 * Windows.
 */
#include "base/path_rules.h"

#include <vector>

#include "base/text.h"

namespace norv {
namespace {

bool IsDelimiter(char c, const TPathRules& rules) {
  return c == rules.Delimiter || (rules.DriveAndUnc && c == '/');
}

bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool IsUnc(std::string_view path, const TPathRules& rules) {
  return rules.DriveAndUnc && path.size() >= 2 && IsDelimiter(path[0], rules) && IsDelimiter(path[1], rules);
}

// Length of the UNC root "\\server\share" (without the delimiter after it).
size_t UncRootLength(std::string_view path, const TPathRules& rules) {
  size_t i = 2;
  for (int part = 0; part < 2; ++part) {
    if (part == 1) {
      if (i >= path.size()) return i;
      ++i;  // the delimiter between server and share
    }
    while (i < path.size() && !IsDelimiter(path[i], rules)) ++i;
  }
  return i;
}

// Splits a normalised path into its root ("/", "C:\", "C:", "\\srv\share\",
// "\" or "") and the rest.
std::string_view SplitRoot(std::string_view path, const TPathRules& rules, std::string_view* rest) {
  size_t rootLength = 0;
  if (IsUnc(path, rules)) {
    rootLength = UncRootLength(path, rules);
    // The delimiter after the share joins the root, so "\\srv\share\x" splits into "\\srv\share\"
    // and "x".
    if (rootLength < path.size()) ++rootLength;
  } else if (rules.DriveAndUnc && HasDriveLetter(path)) {
    rootLength = (path.size() > 2 && path[2] == rules.Delimiter) ? 3 : 2;
  } else if (!path.empty() && path[0] == rules.Delimiter) {
    rootLength = 1;
  }
  *rest = path.substr(rootLength);
  return path.substr(0, rootLength);
}

std::vector<std::string_view> ResolveSegments(std::string_view rest, char delimiter, bool rooted) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != delimiter) continue;
    std::string_view segment = rest.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." cancels the last real segment. At the front of a relative path it is kept, and at a
      // root it is dropped. For example, "../a/.." resolves to [".."].
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!rooted)
        kept.push_back(segment);
      continue;
    }
    kept.push_back(segment);
  }
  return kept;
}

}  // namespace

std::string NormalizeDelimiters(std::string_view path, const TPathRules& rules) {
  std::string result(path);
  if (rules.DriveAndUnc)
    for (char& c : result)
      if (c == '/') c = rules.Delimiter;
  return result;
}

bool IsAbsolutePathWith(std::string_view path, const TPathRules& rules) {
  if (rules.DriveAndUnc) return HasDriveLetter(path) || IsUnc(path, rules);
  return !path.empty() && path[0] == rules.Delimiter;
}

std::string DrivePartWith(std::string_view path, const TPathRules& rules) {
  if (!rules.DriveAndUnc) return {};
  if (HasDriveLetter(path)) return std::string(path.substr(0, 2));
  if (IsUnc(path, rules)) return NormalizeDelimiters(path.substr(0, UncRootLength(path, rules)), rules);
  return {};
}

std::string TidyPathWith(std::string_view path, const TPathRules& rules) {
  std::string normal = NormalizeDelimiters(TrimControl(path), rules);
  if (normal.empty()) return normal;
  std::string_view rest;
  std::string root(SplitRoot(normal, rules, &rest));
  std::vector<std::string_view> segments = ResolveSegments(rest, rules.Delimiter, !root.empty());
  std::string result = root;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += rules.Delimiter;
    result += segments[i];
  }
  // The result is only empty when there is no root and no segment left, as with "a/..".
  if (result.empty()) return ".";
  // A root-only result already ends with its own delimiter, or is a bare "C:", so only a path with
  // segments gets the trailing delimiter back.
  if (!segments.empty() && normal.back() == rules.Delimiter) result += rules.Delimiter;
  return result;
}

std::string MakeAbsolutePathWith(std::string_view path, std::string_view base, const TPathRules& rules) {
  std::string trimmed = TrimControl(path);
  // Absolute paths come back trimmed but not tidied.
  if (trimmed.empty() || IsAbsolutePathWith(trimmed, rules)) return trimmed;
  std::string joined;
  // A single leading delimiter is relative on Windows: "\x" with base "D:\work" becomes "D:\x". On
  // POSIX, such a path already returned as absolute at the check above.
  if (IsDelimiter(trimmed[0], rules)) {
    joined = DrivePartWith(base, rules) + trimmed;
  } else {
    joined = std::string(base);
    if (!joined.empty() && !IsDelimiter(joined.back(), rules)) joined += rules.Delimiter;
    joined += trimmed;
  }
  return TidyPathWith(joined, rules);
}

size_t LastFolderEndWith(std::string_view path, const TPathRules& rules) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsDelimiter(path[i], rules) || (rules.DriveAndUnc && path[i] == ':')) return i;
  return std::string_view::npos;
}

}  // namespace norv
