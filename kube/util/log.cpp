/*
 * Formats klog-style lines for standard error and decides which verbosity levels are on. The info,
 * warning and error calls go through Write, which formats with Line and prints under a mutex,
 * while FatalLine returns the text only. V answers from the per-file patterns set by SetVModule
 * first, then from the global verbosity. Levels and patterns are process-wide state shared by all
 * threads.
 */
#include "kube/util/log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace kube::log {
namespace {

struct ModuleLevel {
  std::string pattern;
  int level;
};

std::atomic<int> g_verbosity{0};
std::mutex g_mutex;  // guards g_modules and output
std::vector<ModuleLevel> g_modules;
// Mirrors whether g_modules is non-empty, so V can skip the mutex when no patterns are set.
std::atomic<bool> g_has_modules{false};

bool GlobMatch(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    // Tries each possible length for the star, from nothing to the whole rest, so "r*s" matches
    // both "rs" and "rows".
    for (size_t i = 0; i <= text.size(); ++i) {
      if (GlobMatch(pattern.substr(1), text.substr(i))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] == '?' || pattern[0] == text[0])
    return GlobMatch(pattern.substr(1), text.substr(1));
  return false;
}

std::string_view BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view StripExtension(std::string_view name) {
  // Cuts at the first dot, so "a.b.cpp" becomes "a".
  auto dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// "I1215 02:40:01.123456   12345 file.cpp:553] message"
std::string Line(char severity, std::string_view message, std::string_view file, int line) {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::tm tm{};
  // localtime_r fills the local tm instead of a shared static one, which matters because Line runs
  // outside the mutex.
  localtime_r(&secs, &tm);
  return fmt::format("{}{:02}{:02} {:02}:{:02}:{:02}.{:06} {:>7} {}:{}] {}", severity,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, getpid(),
                     file, line, message);
}

void Write(char severity, std::string_view message, const std::source_location& where) {
  std::string line =
      Line(severity, message, BaseName(where.file_name()), static_cast<int>(where.line()));
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One fwrite of the finished line under the lock keeps lines from different threads from mixing.
  std::lock_guard lock(g_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void SetVerbosity(int level) { g_verbosity = level; }
int Verbosity() { return g_verbosity; }

Status SetVModule(std::string_view spec) {
  std::vector<ModuleLevel> parsed;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      // The name before :: is looked up among types and namespaces only, so this finds kube::Error
      // despite the log function called Error.
      return Fail(Error::Format("expect comma-separated list of filename=N"));
    }
    int level = 0;
    std::string_view number = item.substr(eq + 1);
    if (number.empty()) return Fail(Error::Format("expect comma-separated list of filename=N"));
    for (char c : number) {
      if (c < '0' || c > '9')
        return Fail(Error::Format("expect comma-separated list of filename=N"));
      level = level * 10 + (c - '0');
    }
    parsed.push_back({std::string(item.substr(0, eq)), level});
  }
  // The new list is installed only after the whole spec has parsed, so a bad item leaves the
  // earlier settings in place. An empty spec clears them.
  std::lock_guard lock(g_mutex);
  g_modules = std::move(parsed);
  g_has_modules = !g_modules.empty();
  return {};
}

bool V(int level, std::source_location where) {
  if (g_has_modules) {
    std::string_view module = StripExtension(BaseName(where.file_name()));
    std::lock_guard lock(g_mutex);
    for (const auto& m : g_modules) {
      // The first matching pattern decides, even when it is stricter than the global level: with
      // "a*=1,ab=9" a file ab.cpp gets level 1.
      if (GlobMatch(m.pattern, module)) return level <= m.level;
    }
  }
  return level <= g_verbosity;
}

std::string FatalLine(std::string_view message, std::string_view file, int line) {
  return Line('F', message, file, line);
}

// Writes without consulting the verbosity; callers check V themselves beforehand.
void Info(std::string_view message, std::source_location where) { Write('I', message, where); }
void Warning(std::string_view message, std::source_location where) { Write('W', message, where); }
void Error(std::string_view message, std::source_location where) { Write('E', message, where); }

void Flush() { std::fflush(stderr); }

}  // namespace kube::log
