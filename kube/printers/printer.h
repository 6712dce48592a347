#pragma once
// The one interface every output format implements. Commands build a printer from the user's
// print flags (print_flags.h) and hand it each object or list they want shown; a printer that
// keeps state between calls (YAML separators, table headers) expects to be reused for the
// whole command.
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>

#include "kube/util/error.h"

namespace kube::printers {

class Printer {
 public:
  virtual ~Printer() = default;
  // Writes `obj` to `out`. A list object (kind ending in "List" with "items") prints each item
  // where the format is per item (names, table rows, custom columns) and as one document
  // otherwise (JSON, YAML, templates).
  virtual Status PrintObj(const nlohmann::json& obj, std::ostream& out) = 0;
  // The same for an object the caller is done with: a printer that leaves parts out (managed
  // fields) drops them in place rather than from a copy of a possibly large list.
  virtual Status PrintTaken(nlohmann::json&& obj, std::ostream& out) { return PrintObj(obj, out); }
};

// Adapts a function to the interface, for small wrappers written at a call site.
class PrinterFunc : public Printer {
 public:
  using Fn = std::function<Status(const nlohmann::json&, std::ostream&)>;
  explicit PrinterFunc(Fn fn) : fn_(std::move(fn)) {}
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override { return fn_(obj, out); }

 private:
  Fn fn_;
};

}  // namespace kube::printers
