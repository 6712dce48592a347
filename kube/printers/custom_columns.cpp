/*
 * Turns a custom-columns spec, given inline or as a two-line template, into columns, then prints
 * objects as an aligned table. Both parse functions pass each path through
 * RelaxedJSONPathExpression and return the same kind of column vector, which New hands to the
 * printer. PrintObj parses the paths, evaluates them on each list item or on a single object, and
 * sends the rows through a TabWriter. The printer remembers between calls whether the last object
 * was a list, so header output depends on the order of calls.
 */
#include "kube/printers/custom_columns.h"

#include <sstream>

#include "kube/jsonpath/jsonpath.h"
#include "kube/printers/format.h"
#include "kube/printers/sort.h"
#include "kube/printers/tabwriter.h"
#include "kube/util/gofmt.h"

namespace kube::printers {

using nlohmann::json;

namespace {

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// The returned views point into text, so it must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A final newline adds no empty line: "NAME\n" gives one line and "" gives none, which the size
  // checks in ParseCustomColumnsTemplate rely on. Blank lines in between are kept.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

Result<std::vector<Column>> ParseCustomColumnsSpec(std::string_view spec) {
  if (spec.empty()) return Fail("custom-columns format specified but no custom columns given");
  std::vector<Column> columns;
  size_t start = 0;
  while (true) {
    // Commas are cut before colons are looked for, so a comma inside a path also ends the column,
    // and a trailing comma leaves an empty part that fails for lack of a colon.
    size_t comma = spec.find(',', start);
    std::string_view part = spec.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Only the first colon separates header from path; later ones stay in the path.
    size_t colon = part.find(':');
    if (colon == std::string_view::npos) {
      return Fail(fmt::format(
          "unexpected custom-columns spec: {}, expected <header>:<json-path-expr>", part));
    }
    std::string field = KUBE_TRY(RelaxedJSONPathExpression(part.substr(colon + 1)));
    columns.push_back(Column{std::string(part.substr(0, colon)), std::move(field)});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return columns;
}

Result<std::vector<Column>> ParseCustomColumnsTemplate(std::string_view text) {
  auto lines = SplitLines(text);
  if (lines.empty()) {
    return Fail(
        "invalid template, missing header line. Expected format is one line of space separated "
        "headers, "
        "one line of space separated column specs.");
  }
  if (lines.size() < 2) {
    return Fail(
        "invalid template, missing spec line. Expected format is one line of space separated "
        "headers, "
        "one line of space separated column specs.");
  }
  // Only the first two lines are read. Splitting on white space means neither a header nor a path
  // can contain a space.
  auto headers = SplitFields(lines[0]);
  auto specs = SplitFields(lines[1]);
  if (headers.size() != specs.size()) {
    return Fail(fmt::format("number of headers ({}) and field specifications ({}) don't match",
                            headers.size(), specs.size()));
  }
  std::vector<Column> columns;
  for (size_t i = 0; i < headers.size(); ++i) {
    std::string field = KUBE_TRY(RelaxedJSONPathExpression(specs[i]));
    columns.push_back(Column{headers[i], std::move(field)});
  }
  return columns;
}

CustomColumnsPrinter::CustomColumnsPrinter(std::vector<Column> columns, bool no_headers)
    : columns_(std::move(columns)), no_headers_(no_headers) {}
CustomColumnsPrinter::~CustomColumnsPrinter() = default;

// Uses new directly because the constructor is private and std::make_unique could not reach it.
Result<std::unique_ptr<CustomColumnsPrinter>> CustomColumnsPrinter::New(std::vector<Column> columns,
                                                                        bool no_headers) {
  // Column expressions are parsed when printing, after the header, as kubectl does: a broken
  // column shows the header and then the parse error.
  return std::unique_ptr<CustomColumnsPrinter>(
      new CustomColumnsPrinter(std::move(columns), no_headers));
}

Status CustomColumnsPrinter::PrintObj(const json& obj, std::ostream& out) {
  const bool is_list = IsListObject(obj);

  auto print = [&](std::ostream& w) -> Status {
    // An unset last_was_list_ differs from both true and false, so the first call prints the
    // header. The flag is set before the paths are parsed, so a call that fails there still counts
    // as having shown it.
    if (!no_headers_ && last_was_list_ != is_list) {
      for (size_t i = 0; i < columns_.size(); ++i) w << (i ? "\t" : "") << columns_[i].header;
      w << '\n';
      last_was_list_ = is_list;
    }
    std::vector<jsonpath::JSONPath> parsers;
    for (size_t i = 0; i < columns_.size(); ++i) {
      auto parser =
          KUBE_TRY(jsonpath::JSONPath::Parse(fmt::format("column{}", i), columns_[i].field_spec));
      parser.AllowMissingKeys(true);
      parsers.push_back(std::move(parser));
    }
    auto row = [&](const json& item) -> Status {
      // The row is built completely before it is written, so a failing path leaves no partial row,
      // though rows of earlier items stay.
      std::string line;
      for (size_t i = 0; i < parsers.size(); ++i) {
        auto values = KUBE_TRY(parsers[i].FindResults(item));
        std::vector<std::string> parts;
        if (values.empty() || values[0].empty()) parts.push_back("<none>");
        for (const auto& group : values) {
          for (const auto& v : group) parts.push_back(EscapeTerminal(GoSprint(v)));
        }
        std::string cell;
        for (size_t k = 0; k < parts.size(); ++k) cell += (k ? "," : "") + parts[k];
        if (i) line += '\t';
        line += cell;
      }
      w << line << '\n';
      return {};
    };
    if (is_list) {
      // IsListObject also accepts null items; such a list prints no rows.
      if (obj["items"].is_array()) {
        for (const auto& item : obj["items"]) KUBE_TRY_STATUS(row(item));
      }
    } else {
      KUBE_TRY_STATUS(row(obj));
    }
    return {};
  };

  // A TabWriter passed in by the caller is not flushed here, so rows of several calls can share
  // one alignment.
  if (auto* tw = dynamic_cast<TabWriter*>(&out)) return print(*tw);
  TabWriter tw(out);
  Status st = print(tw);
  // Flushed even when print failed, so that the buffered header reaches out before the error is
  // returned.
  tw.Flush();
  return st;
}

}  // namespace kube::printers
