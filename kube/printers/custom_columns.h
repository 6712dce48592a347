#pragma once
// The custom-columns printer: a table whose columns the user names and fills with JSONPath
// expressions (-o custom-columns=NAME:.metadata.name,IMAGE:.spec.containers[*].image, or a
// file with a header line and a line of expressions). A list prints one row per item; a
// column with no value shows "<none>", several values are joined with ",".
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/printers/printer.h"

namespace kube::printers {

struct Column {
  std::string header;
  // A full JSONPath template ("{.metadata.name}").
  std::string field_spec;
};

class CustomColumnsPrinter : public Printer {
 public:
  // The expressions are parsed by PrintObj, after the header is written (kubectl prints the
  // header of a broken column spec before the parse error).
  static Result<std::unique_ptr<CustomColumnsPrinter>> New(std::vector<Column> columns,
                                                           bool no_headers);
  ~CustomColumnsPrinter() override;

  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;

  const std::vector<Column>& Columns() const { return columns_; }

 private:
  CustomColumnsPrinter(std::vector<Column> columns, bool no_headers);
  struct Parsers;

  std::vector<Column> columns_;
  bool no_headers_;
  // Whether the last object printed was a list; kubectl repeats the header when the kind of
  // value passed in changes.
  std::optional<bool> last_was_list_;
};

// Parses "HEADER:path,HEADER2:path2".
Result<std::vector<Column>> ParseCustomColumnsSpec(std::string_view spec);

// Parses the file form: a line of headers and a line of paths, both separated by white space.
Result<std::vector<Column>> ParseCustomColumnsTemplate(std::string_view text);

}  // namespace kube::printers
