#pragma once
// A small levelled logger behind -v and --vmodule, writing klog-style lines to standard error:
//   I1215 02:40:01.123456   12345 round_trippers.cpp:553] GET https://host/api 200 OK in 12
//   milliseconds
// Verbosity checks are cheap, so callers test V(n) before building a message.
#include <source_location>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube::log {

void SetVerbosity(int level);
int Verbosity();
// "pattern=N,pattern=N": a pattern is a file base name without extension, '*' and '?' allowed.
Status SetVModule(std::string_view spec);

// Whether a message at `level` from the calling file would be written.
bool V(int level, std::source_location where = std::source_location::current());

// Writes one info line attributed to the calling file and line. Thread-safe.
void Info(std::string_view message, std::source_location where = std::source_location::current());
void Warning(std::string_view message,
             std::source_location where = std::source_location::current());
void Error(std::string_view message, std::source_location where = std::source_location::current());

void Flush();

// A failure kubectl reports through klog's Fatal rather than as an error value (an unsortable
// --sort-by field, for one): the fatal error handler prints it as a klog line naming kubectl's
// source file ("F1215 02:44:39.626039   30209 sorter.go:375] ...") and exits with status 1.
class FatalLogError : public ErrorDetail {
 public:
  FatalLogError(std::string message, std::string file, int line)
      : message(std::move(message)), file(std::move(file)), line(line) {}
  std::string Message() const override { return message; }
  std::string message;
  std::string file;
  int line;
};

// The klog line of a fatal message attributed to `file`:`line`, without a line feed.
std::string FatalLine(std::string_view message, std::string_view file, int line);

}  // namespace kube::log
