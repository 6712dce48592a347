#pragma once
// --sort-by: ordering objects, or the rows of a server Table, by the first value a JSONPath
// expression finds in each. Values compare as kubectl compares them: integers and floats
// numerically, strings as resource quantities when both parse as one ("9" < "10",
// "100m" < "1") and otherwise byte by byte ("c10" < "c2"), missing values first. Values
// that cannot be compared (a number with a string, maps, booleans) are an error.
//
// The order of objects that compare equal follows Go's sort.Sort, which kubectl uses.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/printers/printer.h"
#include "kube/util/log.h"

namespace kube::printers {

// Values that cannot be ordered. kubectl stops on them at once with a fatal log line
// ("F1215 02:44:39.626039   30209 sorter.go:375] Field {.x} in ... is an unsortable type: ...")
// and exit status 1; SourceLine() is the line number that log line names (329 when sorting
// objects, 375 when sorting table rows), for a fatal handler that wants to write it the same way.
class UnsortableError : public log::FatalLogError {
 public:
  UnsortableError(std::string message, int source_line)
      : FatalLogError(std::move(message), "sorter.go", source_line) {}
  int SourceLine() const { return line; }
};

// Accepts "a.b", ".a.b", "{a.b}" and "{.a.b}" and returns "{.a.b}".
Result<std::string> RelaxedJSONPathExpression(std::string_view path);

// Orders two values found by the sort expression; an error for values kubectl cannot order.
Result<bool> SortValueLess(const nlohmann::json& a, const nlohmann::json& b);

// Sorts `objects` in place by `field` (relaxed form allowed). Returns, for each position of
// the sorted vector, the position the object had before, so callers can reorder data kept
// beside the objects. Errors when no object has the field.
Result<std::vector<size_t>> SortObjects(std::vector<nlohmann::json>& objects,
                                        std::string_view field);

// Sorts the rows of a meta.k8s.io Table by evaluating `field` on each row's "object" (which
// the server includes when asked for includeObject=Object).
Status SortTable(nlohmann::json& table, std::string_view field);

// Sorts the objects "get" collected before printing them, as kubectl does: a single object is
// left alone and several objects (server Tables included, taken as plain objects) are ordered
// by `sort_by`. The rows inside each Table are ordered by the SortingPrinter that ToPrinter
// puts in front of the table printer. Returns the original positions of the objects.
Result<std::vector<size_t>> SortRuntimeObjects(std::vector<nlohmann::json>& objects,
                                               std::string_view sort_by);

// Sorts lists and tables before handing them to the delegate; other objects pass unchanged.
class SortingPrinter : public Printer {
 public:
  SortingPrinter(std::unique_ptr<Printer> delegate, std::string sort_by)
      : delegate_(std::move(delegate)), sort_by_(std::move(sort_by)) {}
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;

 private:
  std::unique_ptr<Printer> delegate_;
  std::string sort_by_;
};

}  // namespace kube::printers
