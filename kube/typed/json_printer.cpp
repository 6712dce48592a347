/*
 * Prints objects as JSON in typed field order, and swaps that printer in for the one the flags
 * would choose when the output format is JSON.
 */
#include "kube/typed/json_printer.h"

#include "kube/printers/json_yaml.h"
#include "kube/typed/field_order.h"
#include "kube/util/strings.h"

namespace kube::typed {

Status TypedJSONPrinter::PrintObj(const nlohmann::json& obj, std::ostream& out) {
  out << PrintOrderedJSON(InTypedOrder(obj));
  return {};
}

Result<std::unique_ptr<printers::Printer>> TypedPrinterFor(const printers::PrintFlags& flags) {
  // Built even when JSON replaces it below, so an error from ToPrinter is returned for every
  // format.
  auto printer = KUBE_TRY(flags.ToPrinter());
  if (ToLower(flags.output_format) != "json") return printer;
  std::unique_ptr<printers::Printer> typed = std::make_unique<TypedJSONPrinter>();
  if (!flags.show_managed_fields) {
    typed = std::make_unique<printers::OmitManagedFieldsPrinter>(std::move(typed));
  }
  return typed;
}

}  // namespace kube::typed
