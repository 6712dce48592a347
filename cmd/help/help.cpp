/*
 * Chooses between two command names for the program and turns raw help strings into display text.
 * InitNames stores the result of NamesFor in one process-wide object, and Wrapper reads it at each
 * call, so text formatted before InitNames carries the standalone name. Long descriptions go
 * through Dedent, which strips the source indentation, then RenderMarkdown, which regroups the
 * lines into code, list and paragraph blocks, then a final trim. Examples takes neither step and
 * treats each line alone.
 */
#include "cmd/help/help.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "kube/util/strings.h"

namespace tavor::help {
namespace {

constexpr std::string_view kIndent = "  ";

// The accessors return references into this object, so a later InitNames changes what references
// already handed out read.
Names& Current() {
  static Names names{"tavorctl", "tavorctl"};
  return names;
}

bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The views point into `s`, which must outlive them. Empty input gives one empty line, and "a\n"
// gives "a" and "".
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    size_t nl = s.find('\n', pos);
    lines.push_back(
        s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

size_t IndentOf(std::string_view line) {
  size_t n = 0;
  for (char c : line) {
    if (c == ' ')
      n += 1;
    else if (c == '\t')
      n += 4;
    else
      break;
  }
  return n;
}

// Length of a list marker ("* ", "- ", "+ ", "1. ", "2) ") after up to three spaces, or 0.
size_t ListMarker(std::string_view line, bool* ordered) {
  // A fourth leading blank prevents a match. `ordered` is written only when a marker is found;
  // "10. x" returns 4, the offset of "x".
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i < line.size() && (line[i] == '*' || line[i] == '-' || line[i] == '+')) {
    if (i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t')) {
      *ordered = false;
      return i + 2;
    }
    return 0;
  }
  size_t d = i;
  while (d < line.size() && std::isdigit(static_cast<unsigned char>(line[d]))) ++d;
  if (d > i && d + 1 < line.size() && (line[d] == '.' || line[d] == ')') && line[d + 1] == ' ') {
    *ordered = true;
    return d + 2;
  }
  return 0;
}

// Lines of running text become one line: each non-empty line contributes a blank and its
// trimmed text, which is how paragraphs read once the source's line breaks are gone.
std::string Inline(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::string_view line : lines) {
    std::string_view t = kube::TrimSpace(line);
    if (t.empty()) continue;
    // The blank precedes the first line too, so a paragraph starts with one and a list item shows
    // two after its marker.
    out += ' ';
    out += t;
  }
  return out;
}

std::string RenderMarkdown(std::string_view text) {
  std::vector<std::string_view> lines = SplitLines(text);
  std::vector<std::string> blocks;
  size_t i = 0;
  while (i < lines.size()) {
    if (IsBlank(lines[i])) {
      ++i;
      continue;
    }
    bool ordered = false;
    // Tested only where a block starts: inside a paragraph or list item, a deeply indented line
    // joins the running text.
    if (IndentOf(lines[i]) >= 4) {
      // Indented code: kept line by line, shifted to one indent unit.
      std::string block;
      while (i < lines.size() && !IsBlank(lines[i]) && IndentOf(lines[i]) >= 4) {
        if (!block.empty()) block += '\n';
        std::string_view l = lines[i];
        // Up to four columns are cut and two put back, so deeper nesting survives: eight leading
        // blanks become six.
        size_t cut = 0, width = 0;
        while (cut < l.size() && width < 4) width += l[cut++] == '\t' ? 4 : 1;
        block += std::string(kIndent) + std::string(l.substr(cut));
        ++i;
      }
      blocks.push_back(block);
    } else if (ListMarker(lines[i], &ordered) > 0) {
      std::string block;
      int number = 0;
      while (i < lines.size() && !IsBlank(lines[i])) {
        bool item_ordered = false;
        size_t marker = ListMarker(lines[i], &item_ordered);
        if (marker == 0) break;
        std::vector<std::string_view> item{lines[i].substr(marker)};
        ++i;
        while (i < lines.size() && !IsBlank(lines[i]) && ListMarker(lines[i], &item_ordered) == 0)
          item.push_back(lines[i++]);
        if (!block.empty()) block += '\n';
        // The first item's marker sets the style of the whole list, and numbers are counted
        // afresh: "3. a" then "7. b" print as 1 and 2.
        block += std::string(kIndent) + (ordered ? std::to_string(++number) + "." : "*") + " " +
                 Inline(item);
      }
      blocks.push_back(block);
    } else {
      std::vector<std::string_view> para;
      while (i < lines.size() && !IsBlank(lines[i])) {
        bool o = false;
        // A bullet ends a paragraph even without a blank line, but a numbered line does not, so a
        // sentence wrapped just before "2. " stays whole.
        if (!para.empty() && ListMarker(lines[i], &o) > 0 && !o) break;
        std::string_view l = lines[i];
        // A heading reads as its text.
        if (para.empty() && l.starts_with("#")) {
          // The hashes go only when a blank follows: "## Usage" becomes "Usage", while "#1" stays.
          size_t h = l.find_first_not_of('#');
          if (h != std::string_view::npos && l[h] == ' ') l = l.substr(h + 1);
        }
        para.push_back(l);
        ++i;
      }
      blocks.push_back(Inline(para));
    }
  }
  std::string out;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (b) out += "\n\n";
    out += blocks[b];
  }
  return out;
}

}  // namespace

Names NamesFor(std::string_view argv0) {
  Names names{"tavorctl", "tavorctl"};
  std::string_view file = argv0;
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);
  if (file.size() > 7 && file.substr(0, 8) == "kubectl-") {
    names.command_name = "kubectl tavor";
    names.root_command = "kubectl-tavor";
  }
  return names;
}

void InitNames(std::string_view argv0) { Current() = NamesFor(argv0); }
const std::string& CommandName() { return Current().command_name; }
const std::string& RootCommand() { return Current().root_command; }

std::string Wrapper(std::string_view info, int c) {
  const std::string& name = CommandName();
  std::string out;
  int used = 0;
  bool indexed = false;
  for (size_t i = 0; i < info.size(); ++i) {
    if (info[i] != '%' || i + 1 >= info.size()) {
      out += info[i];
      continue;
    }
    char verb = info[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if (verb == 's' || verb == 'v') {
      out += used < c ? name : std::string("%!") + verb + "(MISSING)";
      ++used;
      ++i;
    } else if (verb == '[') {
      // Explicit argument index, "%[1]s".
      size_t close = info.find(']', i + 2);
      if (close != std::string_view::npos && close + 1 < info.size()) {
        int n = std::atoi(std::string(info.substr(i + 2, close - i - 2)).c_str());
        char v = info[close + 1];
        out += (n >= 1 && n <= c) ? name : std::string("%!") + v + "(BADINDEX)";
        indexed = true;
        // Later plain placeholders go on from the highest index seen: with `c` = 1, the second one
        // in "%[1]s %s" is MISSING.
        used = std::max(used, n);
        i = close + 1;
      } else {
        out += info[i];
      }
    } else {
      out += info[i];
    }
  }
  // One explicit index turns off the EXTRA report for the whole string, so "%[1]s" with `c` = 3
  // prints just the name.
  if (!indexed && used < c) {
    out += "%!(EXTRA ";
    for (int k = used; k < c; ++k) out += (k > used ? ", string=" : "string=") + name;
    out += ")";
  }
  return out;
}

std::string Dedent(std::string_view raw) {
  if (raw.empty()) return "";
  bool skip_first = true;
  // Without an opening newline, the first line starts right at the quote and has no source
  // indentation, so it is kept as is and left out of the minimum.
  if (raw.front() == '\n') {
    raw.remove_prefix(1);
    skip_first = false;
  }
  std::vector<std::string_view> lines = SplitLines(raw);
  size_t min_indent = std::string::npos;
  for (size_t i = skip_first ? 1 : 0; i < lines.size(); ++i) {
    if (IsBlank(lines[i])) continue;
    size_t n = lines[i].find_first_not_of(" \t");
    min_indent = std::min(min_indent, n);
  }
  if (min_indent == std::string::npos) min_indent = 0;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    std::string_view l = lines[i];
    // The cut counts characters, so a tab is one here but four in IndentOf. A line shorter than
    // the minimum can only be blank.
    if (!(skip_first && i == 0))
      l = l.size() >= min_indent ? l.substr(min_indent) : kube::TrimSpace(l);
    out += l;
  }
  return out;
}

std::string LongDesc(std::string_view text) {
  if (text.empty()) return "";
  // Dedent has to come first, or text indented by two tabs in the source would be taken for code.
  // The trim also removes the blank that Inline puts before an opening paragraph.
  return std::string(kube::TrimSpace(RenderMarkdown(Dedent(text))));
}

std::string Examples(std::string_view text) {
  if (text.empty()) return "";
  std::string out;
  bool first = true;
  for (std::string_view line : SplitLines(kube::TrimSpace(text))) {
    if (!first) out += '\n';
    first = false;
    out += std::string(kIndent) + std::string(kube::TrimSpace(line));
  }
  return out;
}

}  // namespace tavor::help
