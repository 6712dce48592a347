#include "kube/resource/filenames.h"

#include <dirent.h>
#include <fmt/format.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "kube/util/quote.h"

namespace kube::resource {
namespace {

// Go's filepath.Clean: one slash between elements, no "." elements, ".." resolved where it can
// be, "." for nothing.
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Go's filepath.Ext: from the last dot of the last element (".yaml" is a file's extension too).
bool ManifestExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  std::string_view ext = path.substr(dot);
  return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

bool HasGlobMeta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// One character of a bracket class, as Go's filepath.Match reads it.
bool ClassChar(std::string_view p, size_t& i) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\' && ++i >= p.size()) return false;
  ++i;
  while (i < p.size() && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80) ++i;
  return i < p.size();
}

// Go's filepath.Match refuses an unclosed class, an empty one and a trailing backslash; the C
// library's glob takes those literally.
bool ValidPattern(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      i += 2;
      continue;
    }
    if (p[i++] != '[') continue;
    if (i < p.size() && p[i] == '^') ++i;
    for (int ranges = 0;; ++ranges) {
      if (i < p.size() && p[i] == ']' && ranges > 0) {
        ++i;
        break;
      }
      if (!ClassChar(p, i)) return false;
      if (p[i] == '-' && !ClassChar(p, ++i)) return false;
    }
  }
  return true;
}

// The entries of a directory, sorted by name as Go's walk sorts them.
Result<std::vector<std::string>> DirectoryNames(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return Fail(fmt::format("open {}: {}", dir, ErrnoText(errno)));
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status Walk(const std::string& dir, bool recursive, std::vector<std::string>& found) {
  for (const auto& name : KUBE_TRY(DirectoryNames(dir))) {
    std::string path = CleanPath(dir + "/" + name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      return Fail(fmt::format("lstat {}: {}", path, ErrnoText(errno)));
    }
    if (S_ISDIR(st.st_mode)) {
      if (recursive) KUBE_TRY_STATUS(Walk(path, recursive, found));
    } else if (ManifestExtension(path)) {
      found.push_back(std::move(path));
    }
  }
  return {};
}

}  // namespace

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::vector<std::string>> ExpandFilePattern(const std::string& arg) {
  struct stat st {};
  if (::stat(arg.c_str(), &st) == 0 || errno != ENOENT) return std::vector<std::string>{arg};
  if (!ValidPattern(arg)) {
    return Fail(fmt::format("pattern {} is not valid: syntax error in pattern", Quote(arg)));
  }
  std::vector<std::string> matches;
  if (!HasGlobMeta(arg)) {
    // A name without wildcards matches itself when anything has that name (a dangling link).
    if (::lstat(arg.c_str(), &st) == 0) matches.push_back(arg);
  } else {
    glob_t g{};
    // Go's patterns match names that start with a dot like any other.
    if (::glob(arg.c_str(), GLOB_PERIOD | GLOB_NOSORT, nullptr, &g) == 0) {
      matches.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    }
    ::globfree(&g);
    std::sort(matches.begin(), matches.end());
  }
  if (matches.empty()) return Fail(fmt::format("the path {} does not exist", Quote(arg)));
  return matches;
}

Result<std::vector<std::string>> ManifestFiles(const std::string& path, bool recursive) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Fail(fmt::format("the path {} does not exist", Quote(path)));
    return Fail(fmt::format("the path {} cannot be accessed: stat {}: {}", Quote(path), path,
                            ErrnoText(errno)));
  }
  // The path itself is looked at without following a link: a link to a directory is a file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::vector<std::string>{path};
  }
  std::vector<std::string> found;
  if (auto walked = Walk(path, recursive, found); !walked) {
    return Fail(fmt::format("error reading {}: {}", Quote(path), walked.error().Message()));
  }
  return found;
}

}  // namespace kube::resource
