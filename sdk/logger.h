#pragma once
// The access logger of a client: one line per attempt, rendered from a template whose
// placeholders ("{method}", "{uri}", "{code}", "{cost}", ...) are filled from the call.
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace sdk {

inline constexpr const char* defaultLoggerTemplate =
    "{time} {channel}: \"{method} {uri} HTTP/{version}\" {code} {cost} {hostname}";

// The seventeen placeholders a template may use.
const std::vector<std::string>& loggerParam();

// The process-wide log channel ("OrbisCloud" until SetLogger names another).
std::string LogChannel();
void SetLogChannel(const std::string& channel);

class Logger {
 public:
  Logger(std::string level, std::ostream* output, std::string formatTemplate);

  // Renders the template with the fields, keeps the result as the last message, and writes
  // it (prefixed with "[LEVEL]") when the logger is open.
  void Print(const std::map<std::string, std::string>& fields);

  void Open();
  void Close();
  bool IsOpen() const;
  void SetTemplate(std::string formatTemplate);
  std::string GetTemplate() const;
  std::string GetLoggerMsg() const;

 private:
  mutable std::mutex mutex_;
  std::string prefix_;
  std::ostream* output_;
  std::string formatTemplate_;
  bool isOpen_ = true;
  std::string lastLogMsg_;
};

}  // namespace sdk
