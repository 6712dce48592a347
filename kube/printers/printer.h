#pragma once
// The one interface every output format implements. Commands build a printer from the user's
// print flags (print_flags.h) and hand it each object or list they want shown; a printer that
// keeps state between calls (YAML separators, table headers) expects to be reused for the
// whole command.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "kube/codec/projection.h"
#include "kube/util/error.h"

namespace kube::printers {

// Writes one display list (NewDisplayList in format.h) whose items arrive one at a time, with the
// bytes the printer's PrintObj writes for the whole list, so that a long list is never held in
// full. Nothing is written before the first Item: a caller that ends up with no items may still
// decide to print nothing.
class ListWriter {
 public:
  virtual ~ListWriter() = default;
  // Prints the next item. After a failure the list cannot be continued: the caller stops there,
  // as printing the whole list would have.
  virtual Status Item(nlohmann::json&& item) = 0;
  // Ends the list; with no items, prints the empty list.
  virtual void Close() = 0;
};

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
  // A writer of a display list item by item, or nullptr when the format must see the whole list
  // (templates, sorting).
  virtual std::unique_ptr<ListWriter> WriteList(std::ostream& out) {
    (void)out;
    return nullptr;
  }
  // The fields of each item of a display list that this printer can show or otherwise depend
  // on, or nothing when it may read any of them. A caller may then hand it items that hold only
  // these fields. Should printing them fail, the caller prints the whole items again, so that an
  // error that shows the object shows all of it: a printer that names fields here writes
  // nothing when it fails.
  virtual std::optional<codec::Projection> ListItemFields() const { return std::nullopt; }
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
