/*
 * Renders log lines by replacing placeholders in a template and writes them to a caller's stream.
 * Each logger guards its template, open flag and last message with its own mutex, so a line is
 * rendered and written whole before another thread's. The channel name is separate, process-wide
 * state behind a second mutex; Print does not read it, so callers pass it as a field.
 */
#include "sdk/logger.h"

#include <algorithm>
#include <cctype>

namespace sdk {

namespace {

// Built on first use, so it is ready even during static initialisation.
std::mutex& ChannelMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& Channel() {
  static std::string channel = "OrbisCloud";
  return channel;
}

}  // namespace

const std::vector<std::string>& loggerParam() {
  static const std::vector<std::string> params = {
      "{time}",   "{start_time}",  "{ts}",       "{channel}",     "{pid}",      "{host}",
      "{method}", "{uri}",         "{version}",  "{target}",      "{hostname}", "{code}",
      "{error}",  "{req_headers}", "{res_body}", "{res_headers}", "{cost}"};
  return params;
}

std::string LogChannel() {
  std::lock_guard<std::mutex> lock(ChannelMutex());
  return Channel();
}

void SetLogChannel(const std::string& channel) {
  std::lock_guard<std::mutex> lock(ChannelMutex());
  Channel() = channel;
}

Logger::Logger(std::string level, std::ostream* output, std::string formatTemplate)
    : output_(output), formatTemplate_(std::move(formatTemplate)) {
  if (level.empty()) level = "info";
  std::transform(level.begin(), level.end(), level.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  prefix_ = "[" + level + "]";
  if (formatTemplate_.empty()) formatTemplate_ = defaultLoggerTemplate;
}

void Logger::Print(const std::map<std::string, std::string>& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string line = formatTemplate_;
  // Fields apply in key order, and the search resumes after each inserted value, so a value
  // containing its own placeholder cannot loop. Later fields do see earlier values: "{code}"
  // giving "{uri}" is then filled by "{uri}".
  for (const auto& [placeholder, value] : fields) {
    for (std::size_t at = 0; (at = line.find(placeholder, at)) != std::string::npos;
         at += value.size()) {
      line.replace(at, placeholder.size(), value);
    }
  }
  // Kept without the prefix, even when closed.
  lastLogMsg_ = line;
  if (isOpen_ && output_) (*output_) << prefix_ << line << '\n' << std::flush;
}

void Logger::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  isOpen_ = true;
}

void Logger::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  isOpen_ = false;
}

bool Logger::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isOpen_;
}

void Logger::SetTemplate(std::string formatTemplate) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatTemplate_ = std::move(formatTemplate);
}

std::string Logger::GetTemplate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return formatTemplate_;
}

std::string Logger::GetLoggerMsg() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastLogMsg_;
}

}  // namespace sdk
