#include "kube/rest/warning_header.h"

#include <fmt/format.h>

#include <cctype>

#include "kube/rest/headers.h"
#include "kube/rest/warnings.h"
#include "kube/util/quote.h"

namespace kube::rest {
namespace {

// Reads a quoted-string at `i` (which must point at '"'); unescapes \" and \\ and any other
// backslash pair to the escaped byte.
bool ReadQuoted(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (++i >= s.size()) return false;
      out += s[i];
    } else if (c == '"') {
      ++i;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

void SkipSpace(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

}  // namespace

std::vector<WarningHeader> ParseWarningHeader(std::string_view s) {
  std::vector<WarningHeader> out;
  size_t i = 0;
  while (true) {
    SkipSpace(s, i);
    if (i >= s.size()) break;
    if (i + 3 > s.size() || !std::isdigit(static_cast<unsigned char>(s[i])) ||
        !std::isdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isdigit(static_cast<unsigned char>(s[i + 2]))) {
      break;
    }
    WarningHeader w;
    w.code = (s[i] - '0') * 100 + (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    i += 3;
    if (i >= s.size() || s[i] != ' ') break;
    ++i;
    size_t agent_start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    w.agent = std::string(s.substr(agent_start, i - agent_start));
    if (w.agent.empty() || i >= s.size()) break;
    ++i;
    if (!ReadQuoted(s, i, w.text)) break;
    // An optional quoted date follows the text.
    size_t save = i;
    SkipSpace(s, i);
    if (i < s.size() && s[i] == '"') {
      std::string date;
      if (!ReadQuoted(s, i, date)) {
        out.push_back(std::move(w));
        break;
      }
    } else {
      i = save;
    }
    out.push_back(std::move(w));
    SkipSpace(s, i);
    if (i >= s.size()) break;
    if (s[i] != ',') break;
    ++i;
  }
  return out;
}

std::vector<WarningHeader> ParseWarningHeaders(const Header& header) {
  std::vector<WarningHeader> out;
  for (const auto& value : HeaderValues(header, "Warning")) {
    for (auto& w : ParseWarningHeader(value)) out.push_back(std::move(w));
  }
  return out;
}

void HandleWarnings(const Header& header) {
  auto warnings = ParseWarningHeaders(header);
  if (warnings.empty()) return;
  auto handler = DefaultWarningHandler();
  if (!handler) return;
  // Through the tunnel a header may hold any character (Go's HTTP client would refuse control
  // characters); the texts reach a terminal, so controls are shown escaped.
  for (const auto& w : warnings) {
    handler->HandleWarningHeader(w.code, EscapeControls(w.agent), EscapeControls(w.text));
  }
}

}  // namespace kube::rest
