/*
 * Prints a server-built Table, or plain objects with name and age columns, as tab-separated cells
 * that a TabWriter aligns. PrintObj chooses between the two paths, and both add the optional
 * namespace, kind and label parts. The printer remembers the last column definitions and whether a
 * header has been written, so successive pages given to one instance read as a single table.
 */
#include "kube/printers/table.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "kube/printers/format.h"
#include "kube/printers/tabwriter.h"
#include "kube/util/gofmt.h"
#include "kube/util/strings.h"

namespace kube::printers {

using nlohmann::json;

namespace {

// Only the part after the last slash becomes the header, so "app.kubernetes.io/name" gives "NAME";
// a key without a slash is used whole.
std::vector<std::string> LabelHeaders(const std::vector<std::string>& keys) {
  std::vector<std::string> headers;
  for (const auto& key : keys) {
    auto slash = key.rfind('/');
    headers.push_back(ToUpper(slash == std::string::npos ? key : key.substr(slash + 1)));
  }
  return headers;
}

// A missing or non-numeric priority counts as 0, which keeps the column visible without wide
// output.
int64_t Priority(const json& column) {
  auto it = column.find("priority");
  if (it == column.end() || !it->is_number()) return 0;
  return it->get<int64_t>();
}

std::string StringOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// A string cell as kubectl prints it: cut at the first line break (with "..." to show it), with
// terminal control characters defused.
void WriteText(std::string_view s, std::ostream& out) {
  // Without a break, npos makes substr take the whole text. A break at the very end counts too:
  // "ok\n" prints as "ok...".
  auto brk = s.find_first_of("\f\n\r");
  out << EscapeTerminal(s.substr(0, brk));
  if (brk != std::string::npos) out << "...";
}

// One cell of a server table's row: a value of the row itself, text this printer adds, or
// nothing (a null value or a cell the row lacks).
struct RowCell {
  // Points into the table being printed and does not own it, so a RowCell must not outlive that
  // table. When `text` is set it wins over `value`.
  const json* value = nullptr;
  std::optional<std::string> text;

  static RowCell Text(std::string s) { return RowCell{nullptr, std::move(s)}; }

  void Write(std::ostream& out) const {
    if (text) return WriteText(*text, out);
    if (value == nullptr || value->is_null()) return;
    if (value->is_string()) return WriteText(value->get_ref<const std::string&>(), out);
    out << EscapeTerminal(GoSprint(*value));
  }
};

// Runs `print` against a TabWriter: the caller's when it passed one, else a fresh one that is
// flushed before returning.
template <typename F>
Status WithTabWriter(std::ostream& out, F&& print) {
  // A TabWriter passed in by the caller is not flushed here, so several calls can share one set of
  // column widths; the caller has to flush it.
  if (auto* tw = dynamic_cast<TabWriter*>(&out)) return print(*tw);
  TabWriter tw(out);
  Status st = print(tw);
  // Flushed even when `print` failed, so the rows written before the error still come out.
  tw.Flush();
  return st;
}

}  // namespace

// The kind alone is not enough: a "Table" from another API group is treated as a plain object.
bool IsTable(const json& obj) {
  if (!obj.is_object() || StringOf(obj, "kind") != "Table") return false;
  std::string api_version = StringOf(obj, "apiVersion");
  return api_version == "meta.k8s.io/v1" || api_version == "meta.k8s.io/v1beta1";
}

// "Deployment" in group "apps" gives "deployment.apps"; "Pod" with an empty group gives "pod".
std::string FormatGroupKind(const std::string& group, const std::string& kind) {
  return group.empty() ? ToLower(kind) : ToLower(kind + "." + group);
}

TablePrinter::TablePrinter(PrintOptions options) : options_(std::move(options)) {
  // After this `now` is callable, so PrintDefault uses it without a check; a caller can supply a
  // fixed clock.
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

Status TablePrinter::PrintObj(const json& obj, std::ostream& out) {
  if (IsTable(obj)) return PrintServerTable(obj, out);
  return PrintDefault(obj, out);
}

Status TablePrinter::PrintServerTable(const json& table, std::ostream& out) {
  static const json kNone = json::array();
  // Falls back to the static empty array, so the returned reference stays valid and absent or
  // mistyped members read as empty.
  auto array_at = [](const json& obj, const char* key) -> const json& {
    auto it = obj.find(key);
    return it != obj.end() && it->is_array() ? *it : kNone;
  };
  const json* columns = &array_at(table, "columnDefinitions");
  const json& rows = array_at(table, "rows");

  // Pages of one table (and watch events) repeat or omit the column definitions; the header
  // is printed once per distinct set of columns.
  bool no_headers = options_.no_headers;
  // Must run before last_columns_ is updated below, or a new set of columns would compare equal to
  // itself and lose its header.
  if (printed_headers_ && (columns->empty() || *columns == last_columns_)) no_headers = true;
  if (columns->empty()) {
    columns = last_columns_.is_array() ? &last_columns_ : &kNone;
  } else if (*columns != last_columns_) {
    // Copied because the table belongs to the caller, while a later page without definitions still
    // needs them.
    last_columns_ = *columns;
    columns = &last_columns_;
    printed_headers_ = false;
  }
  // A table without rows writes no header, so the flag waits for rows; after an empty first page
  // the header comes with the first page that has some.
  if (!rows.empty()) printed_headers_ = true;

  // Decorate: namespace first, label columns and LABELS last, kind in the name column.
  const size_t base_width = columns->size();
  json decorated = json::array();
  if (options_.with_namespace) decorated.push_back({{"name", "Namespace"}, {"type", "string"}});
  for (const auto& c : *columns) decorated.push_back(c);
  for (const auto& h : LabelHeaders(options_.column_labels)) {
    decorated.push_back({{"name", h}, {"type", "string"}});
  }
  if (options_.show_labels) decorated.push_back({{"name", "Labels"}, {"type", "string"}});
  const size_t width = decorated.size();
  std::vector<bool> shown(width);
  // The added columns carry no priority and so are shown in narrow output too.
  for (size_t i = 0; i < width; ++i) shown[i] = options_.wide || Priority(decorated[i]) == 0;

  // An index into the server's own columns, not the decorated ones: the row loop compares it with
  // the position in "cells", before the namespace shift. Only the first matching column gets the
  // kind.
  int name_column = -1;
  if (options_.with_kind && !options_.kind.empty()) {
    for (size_t i = 0; i < base_width; ++i) {
      const json& column = (*columns)[i];
      if (StringOf(column, "format") == "name" && StringOf(column, "type") == "string") {
        name_column = static_cast<int>(i);
        break;
      }
    }
  }
  const bool include_labels = !options_.column_labels.empty() || options_.show_labels;
  const std::string kind_prefix = FormatGroupKind(options_.group, options_.kind);

  return WithTabWriter(out, [&](TabWriter& w) -> Status {
    if (!no_headers) {
      if (rows.empty()) return {};
      bool first = true;
      for (size_t i = 0; i < width; ++i) {
        if (!shown[i]) continue;
        // The tab goes in front of each shown column but the first, so a hidden column leaves no
        // empty gap. The row loop follows the same rule, which keeps headers and cells aligned.
        if (!first) w << '\t';
        first = false;
        w << ToUpper(StringOf(decorated[i], "name"));
      }
      w << '\n';
    }
    // A row's cells are read where they stand; only the cells this printer adds (namespace,
    // labels, the kind before the name) are made here.
    std::vector<RowCell> cells;
    for (const auto& row : rows) {
      cells.clear();
      const json* object = nullptr;
      const json* row_cells = &kNone;
      if (row.is_object()) {
        row_cells = &array_at(row, "cells");
        auto it = row.find("object");
        if (it != row.end() && it->is_object()) object = &*it;
      }
      if (options_.with_namespace) {
        // The blank cell holds the namespace position; without it the server's cells would shift
        // left under the wrong headers.
        cells.push_back(object ? RowCell::Text(ObjectNamespace(*object)) : RowCell{});
      }
      for (size_t i = 0; i < row_cells->size(); ++i) {
        const json& cell = (*row_cells)[i];
        if (static_cast<int>(i) == name_column) {
          cells.push_back(RowCell::Text(
              kind_prefix + "/" + (cell.is_string() ? cell.get<std::string>() : GoSprint(cell))));
        } else {
          cells.push_back(RowCell{&cell, {}});
        }
      }
      if (object == nullptr) {
        // Without the row's object there is nothing to fill the extra columns with. kubectl
        // pads such rows only partly; the missing cells simply print as nothing.
        size_t missing = width > cells.size() ? width - cells.size() : 0;
        // Half of the gap is filled, rounded up: with 3 missing cells 2 are added, and the row
        // ends one cell short.
        cells.resize(cells.size() + (missing + 1) / 2);
      } else if (include_labels) {
        auto labels = ObjectLabels(*object);
        for (const auto& key : options_.column_labels) {
          auto l = labels.find(key);
          cells.push_back(RowCell::Text(l == labels.end() ? "" : l->second));
        }
        if (options_.show_labels) cells.push_back(RowCell::Text(FormatLabels(labels)));
      }

      bool first = true;
      // Both bounds matter: a padded row can be shorter than the header, and a row with surplus
      // cells would index past `shown`.
      for (size_t i = 0; i < cells.size() && i < width; ++i) {
        if (!shown[i]) continue;
        if (!first) w << '\t';
        first = false;
        cells[i].Write(w);
      }
      w << '\n';
    }
    return {};
  });
}

Status TablePrinter::PrintDefault(const json& obj, std::ostream& out) {
  std::vector<const json*> objects;
  if (IsListObject(obj)) {
    const json& items = obj["items"];
    if (items.is_array()) {
      for (const auto& item : items) objects.push_back(&item);
    }
  } else {
    objects.push_back(&obj);
  }
  // The header is written on the first call even for an empty list, unlike the server table path,
  // and later calls leave it out.
  const bool include_headers = !printed_default_ && !options_.no_headers;
  printed_default_ = true;
  // Read once, so the ages in one list are measured from the same instant.
  const auto now = options_.now();
  const std::string kind_prefix = options_.with_kind && !options_.kind.empty()
                                      ? FormatGroupKind(options_.group, options_.kind) + "/"
                                      : "";
  return WithTabWriter(out, [&](TabWriter& w) -> Status {
    if (include_headers) {
      std::vector<std::string> headers;
      if (options_.with_namespace) headers.push_back("NAMESPACE");
      headers.push_back("NAME");
      headers.push_back("AGE");
      for (auto& h : LabelHeaders(options_.column_labels)) headers.push_back(std::move(h));
      if (options_.show_labels) headers.push_back("LABELS");
      for (size_t i = 0; i < headers.size(); ++i) w << (i ? "\t" : "") << headers[i];
      w << '\n';
    }
    for (const json* o : objects) {
      if (options_.with_namespace) w << ObjectNamespace(*o) << '\t';
      std::string age = "<unknown>";
      // Without a metadata object the age stays "<unknown>"; a missing timestamp is passed on as
      // null.
      if (auto m = o->find("metadata"); m != o->end() && m->is_object()) {
        age = TranslateTimestampSince(m->value("creationTimestamp", json()), now);
      }
      w << kind_prefix << ObjectName(*o) << '\t' << age;
      // Labels are looked up only when a column needs them, and written in header order: the
      // chosen keys first, then the full set.
      if (!options_.column_labels.empty() || options_.show_labels) {
        auto labels = ObjectLabels(*o);
        for (const auto& key : options_.column_labels) {
          auto l = labels.find(key);
          w << '\t' << (l == labels.end() ? "" : l->second);
        }
        if (options_.show_labels) w << '\t' << FormatLabels(labels);
      }
      w << '\n';
    }
    return {};
  });
}

}  // namespace kube::printers
