#pragma once
// The human-readable printer behind "get" without -o (and with -o wide): it prints the
// server's Table (meta.k8s.io Table objects) as aligned columns, decorated with a namespace
// column, the kind in the name column, label columns and a LABELS column as asked. Objects
// that are not Tables (the server did not print, or --server-print=false) get a NAME/AGE table.
//
// One printer is meant to serve one resource type. It remembers the columns it printed, so
// further pages of the same table print without a second header; a printer given a table with
// different columns starts a new header. Output is aligned through a TabWriter: pass one in as
// `out` to align rows across calls (and flush it yourself), otherwise each call aligns and
// flushes on its own.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kube/printers/printer.h"

namespace kube::printers {

struct PrintOptions {
  bool no_headers = false;
  // Also print the columns the server marks with a priority above 0.
  bool wide = false;
  // Put a NAMESPACE column first (get -A on namespaced resources).
  bool with_namespace = false;
  // Print the name as "kind.group/name"; needs `kind`.
  bool with_kind = false;
  // The group and kind of the objects printed ("apps", "Deployment").
  std::string kind;
  std::string group;
  // Label keys shown as extra columns, headed by the upper-cased last path segment of the key.
  std::vector<std::string> column_labels;
  // A LABELS column with all labels as "k=v,..." last.
  bool show_labels = false;
  // The clock for the AGE column of the NAME/AGE table; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

// True for meta.k8s.io/v1 and v1beta1 Table objects.
bool IsTable(const nlohmann::json& obj);

// "deployment.apps" for ("apps", "Deployment"), "pod" for ("", "Pod").
std::string FormatGroupKind(const std::string& group, const std::string& kind);

class TablePrinter : public Printer {
 public:
  explicit TablePrinter(PrintOptions options);
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;

  const PrintOptions& Options() const { return options_; }

 private:
  Status PrintServerTable(const nlohmann::json& table, std::ostream& out);
  Status PrintDefault(const nlohmann::json& obj, std::ostream& out);

  PrintOptions options_;
  nlohmann::json last_columns_;
  bool printed_headers_ = false;
  bool printed_default_ = false;
};

}  // namespace kube::printers
