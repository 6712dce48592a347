#pragma once
// The name printer: one "kind.group/name" line per object ("pod/web", "deployment.apps/web"),
// followed by the operation a command performed ("deployment.apps/web created") unless the
// user asked for -o name, which prints the bare names.
#include <string>

#include "kube/printers/printer.h"

namespace kube::printers {

class NamePrinter : public Printer {
 public:
  // `operation` is the full trailing text, dry-run suffix included ("created (dry run)").
  explicit NamePrinter(std::string operation = "", bool short_output = false)
      : operation_(std::move(operation)), short_output_(short_output) {}

  // Lists print one line per item; an object without kind is an error, one without a name
  // prints as "<unknown>".
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;
  std::unique_ptr<ListWriter> WriteList(std::ostream& out) override;

 private:
  std::string operation_;
  bool short_output_;
};

// The line the name printer writes for one object, without the newline.
Result<std::string> NameLine(const nlohmann::json& obj, const std::string& operation);

}  // namespace kube::printers
