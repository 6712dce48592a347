#pragma once
// -o json of commands that print typed objects (set image/resources/env): the fields in their
// Go types' order, as kubectl prints the objects it has decoded into its API types.
#include <memory>

#include "kube/printers/print_flags.h"
#include "kube/printers/printer.h"
#include "kube/util/error.h"

namespace kube::typed {

class TypedJSONPrinter : public printers::Printer {
 public:
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;
};

// The printer `flags` choose, except that -o json prints in typed order.
Result<std::unique_ptr<printers::Printer>> TypedPrinterFor(const printers::PrintFlags& flags);

}  // namespace kube::typed
