#pragma once
// The values of the print flags a command offers (-o, --template, --show-labels, ...), and
// the choice of printer they lead to. Commands register the flags themselves and copy the
// values in here; ToPrinter then asks each printer group in turn whether the output format is
// one of its own. A group that does not know the format answers with NoCompatiblePrinterError,
// which is not a failure but "ask the next group"; any other error ends the search.
//
// How "get" prints with these pieces, as kubectl does:
//   - Table output (format "" or "wide"): per resource type, copy the flags, set group, kind,
//     with_namespace (-A on namespaced types) and show_kind (forced when several kinds are
//     shown), call ToPrinter, and print each object into TableOutput::Writer() after
//     TableOutput::StartType. With --sort-by, first reorder the collected objects with
//     SortRuntimeObjects; the printer sorts the rows inside each Table itself.
//   - Every other format: put all objects in one NewDisplayList (or print the single named
//     object bare) and call PrintObj once. Where the printer offers a ListWriter (JSON, YAML,
//     names), the display list's items go to it one by one as they arrive instead.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kube/printers/printer.h"
#include "kube/printers/table.h"

namespace kube::printers {

// "Not one of my formats". As a final answer its message lists every format the command
// allows, sorted: unable to match a printer suitable for the output format "x", allowed
// formats are: json,yaml
class NoCompatiblePrinterError : public ErrorDetail {
 public:
  NoCompatiblePrinterError(std::string output_format, std::vector<std::string> allowed_formats)
      : output_format_(std::move(output_format)), allowed_formats_(std::move(allowed_formats)) {}
  std::string Message() const override;
  const std::string& OutputFormat() const { return output_format_; }
  const std::vector<std::string>& AllowedFormats() const { return allowed_formats_; }

 private:
  std::string output_format_;
  std::vector<std::string> allowed_formats_;
};

bool IsNoCompatiblePrinterError(const Error& err);

struct PrintFlags {
  // -o. May carry its argument: "jsonpath={.metadata.name}", "custom-columns=NAME:.metadata.name".
  std::string output_format;
  // --template: the template text or file for the template, JSONPath and custom-columns
  // formats. Given without -o it means -o go-template.
  std::string template_argument;
  bool allow_missing_template_keys = true;
  bool show_managed_fields = false;

  // The human-readable table (get): --no-headers also applies to custom columns.
  bool no_headers = false;
  bool show_labels = false;
  std::vector<std::string> label_columns;
  bool show_kind = false;
  bool with_namespace = false;
  // The group and kind of the objects about to be printed, for --show-kind.
  std::string group;
  std::string kind;
  // --sort-by: lists and tables are sorted before printing.
  std::string sort_by;
  // The time the table's AGE column counts from (the command's clock); the system clock when
  // empty.
  std::function<std::chrono::system_clock::time_point()> now;

  // The name printer's operation ("created", "configured") and the dry-run suffix appended to
  // it (" (dry run)", " (server dry run)"); -o name prints neither.
  std::string operation;
  std::string dry_run_suffix;

  // Which printer groups the command offers. "get" offers all: its empty format means the
  // table, and custom columns are allowed. Commands that change objects (apply, create,
  // label, ...) offer JSON/YAML, name and the templates, and their empty format means names.
  bool with_human_readable = false;
  bool with_custom_columns = false;

  // The formats in the order commands list them in help texts.
  std::vector<std::string> AllowedFormats() const;

  // The printer for these flags, or NoCompatiblePrinterError naming every allowed format.
  Result<std::unique_ptr<Printer>> ToPrinter() const;

  // The flags "get" starts from: every group on.
  static PrintFlags ForGet();
  // The flags of commands that print what they changed, with their operation word.
  static PrintFlags ForOperation(std::string operation);
};

// The printer groups, each answering for its own formats. Exposed for commands that need a
// single group (apply's --prune uses only names).
Result<std::unique_ptr<Printer>> JSONYAMLPrinterFor(const PrintFlags& flags,
                                                    std::string_view format);
Result<std::unique_ptr<Printer>> NamePrinterFor(const PrintFlags& flags, std::string_view format);
Result<std::unique_ptr<Printer>> GoTemplatePrinterFor(const PrintFlags& flags,
                                                      std::string_view format);
Result<std::unique_ptr<Printer>> JSONPathPrinterFor(const PrintFlags& flags,
                                                    std::string_view format);
Result<std::unique_ptr<Printer>> CustomColumnsPrinterFor(const PrintFlags& flags,
                                                         std::string_view format);
Result<std::unique_ptr<Printer>> HumanReadablePrinterFor(const PrintFlags& flags,
                                                         std::string_view format);

}  // namespace kube::printers
