/*
 * Turns the print flags into a printer. ToPrinter offers the output format to a sequence of group
 * functions; a group either builds its printer, declines with NoCompatiblePrinterError so that the
 * next one is asked, or returns another error that ends the search. The template, JSONPath and
 * custom-columns groups share SplitFormat to separate a format from its argument. The order of the
 * groups matters because more than one of them accepts the empty format.
 */
#include "kube/printers/print_flags.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "kube/printers/custom_columns.h"
#include "kube/printers/format.h"
#include "kube/printers/json_yaml.h"
#include "kube/printers/name.h"
#include "kube/printers/sort.h"
#include "kube/printers/template.h"
#include "kube/util/quote.h"
#include "kube/util/strings.h"

namespace kube::printers {

namespace {

// The order within these lists is visible to users, because AllowedFormats joins them as they
// stand.
const std::vector<std::string> kJSONYAMLFormats = {"json", "yaml"};
const std::vector<std::string> kNameFormats = {"name"};
const std::vector<std::string> kGoTemplateFormats = {"go-template", "go-template-file", "template",
                                                     "templatefile"};
const std::vector<std::string> kJSONPathFormats = {"jsonpath", "jsonpath-as-json", "jsonpath-file"};
const std::vector<std::string> kCustomColumnsFormats = {"custom-columns", "custom-columns-file"};
const std::vector<std::string> kHumanReadableFormats = {"wide"};

std::unexpected<Error> NotMine(std::string_view format, const std::vector<std::string>& allowed) {
  return Fail(Error::Make<NoCompatiblePrinterError>(std::string(format), allowed));
}

// The JSON, YAML and name formats are matched without regard to case ("-o JSON"); the
// others are not, as in kubectl.
bool Contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Splits "jsonpath={.a}" into the format and its argument when --template is not given;
// --template wins over an argument in -o.
void SplitFormat(const PrintFlags& flags, const std::vector<std::string>& formats,
                 std::string& format, std::string& value) {
  // The format is left as it came, so with --template it must be a bare name such as "jsonpath" to
  // match a group.
  if (!flags.template_argument.empty()) {
    value = flags.template_argument;
    return;
  }
  for (const auto& f : formats) {
    // The "=" keeps similar names apart: "jsonpath-file=/t" does not start with "jsonpath=", so
    // the order of the formats does not matter. It splits into "jsonpath-file" and "/t". A format
    // without "=" leaves value empty, which callers report as a missing template.
    std::string prefix = f + "=";
    if (format.starts_with(prefix)) {
      value = format.substr(prefix.size());
      format = f;
      return;
    }
  }
}

template <typename T>
Result<std::unique_ptr<Printer>> Upcast(Result<std::unique_ptr<T>> r) {
  if (!r) return std::unexpected(r.error());
  return std::unique_ptr<Printer>(std::move(*r));
}

}  // namespace

std::string NoCompatiblePrinterError::Message() const {
  // Sorts a copy, so AllowedFormats() on the error still returns the order it was built with.
  std::vector<std::string> allowed = allowed_formats_;
  std::sort(allowed.begin(), allowed.end());
  std::string list;
  for (size_t i = 0; i < allowed.size(); ++i) list += (i ? "," : "") + allowed[i];
  return fmt::format(
      "unable to match a printer suitable for the output format {}, allowed formats are: {}",
      Quote(output_format_), list);
}

bool IsNoCompatiblePrinterError(const Error& err) { return err.Is<NoCompatiblePrinterError>(); }

Result<std::unique_ptr<Printer>> JSONYAMLPrinterFor(const PrintFlags& flags,
                                                    std::string_view format_in) {
  const std::string format = ToLower(format_in);
  std::unique_ptr<Printer> printer;
  if (format == "json") {
    printer = std::make_unique<JSONPrinter>();
  } else if (format == "yaml") {
    printer = std::make_unique<YAMLPrinter>();
  } else {
    return NotMine(format, kJSONYAMLFormats);
  }
  // The wrapper goes around either printer, so a caller that inspects the result finds
  // OmitManagedFieldsPrinter outermost unless managed fields are shown.
  if (!flags.show_managed_fields)
    printer = std::make_unique<OmitManagedFieldsPrinter>(std::move(printer));
  return printer;
}

Result<std::unique_ptr<Printer>> NamePrinterFor(const PrintFlags& flags, std::string_view format) {
  const std::string lower = ToLower(format);
  // The empty format is accepted too, which makes names the default for commands without a table.
  // Only an explicit "name" sets short output: operation "created" with suffix " (dry run)" prints
  // "pod/x created (dry run)" by default and "pod/x" under -o name.
  if (lower != "name" && !lower.empty()) return NotMine(lower, kNameFormats);
  return std::unique_ptr<Printer>(
      std::make_unique<NamePrinter>(flags.operation + flags.dry_run_suffix, lower == "name"));
}

Result<std::unique_ptr<Printer>> GoTemplatePrinterFor(const PrintFlags& flags,
                                                      std::string_view format_in) {
  // ToPrinter discards a group's list of formats when it moves on, so an empty list is enough
  // here.
  if (flags.template_argument.empty() && format_in.empty()) return NotMine(format_in, {});
  std::string format(format_in), value;
  SplitFormat(flags, kGoTemplateFormats, format, value);
  if (!Contains(kGoTemplateFormats, format)) return NotMine(format, kGoTemplateFormats);
  // The format is known to be ours by now, so this is a plain error: it stops the search instead
  // of passing the format on to another group.
  if (value.empty()) return Fail("template format specified but no template given");
  // For the file formats value holds a path up to here and the template text afterwards.
  if (format == "templatefile" || format == "go-template-file") {
    value = KUBE_TRY(ReadTemplateFile(value, "error reading --template"));
  }
  return Upcast(GoTemplatePrinter::New(value, flags.allow_missing_template_keys));
}

Result<std::unique_ptr<Printer>> JSONPathPrinterFor(const PrintFlags& flags,
                                                    std::string_view format_in) {
  if (flags.template_argument.empty() && format_in.empty()) return NotMine(format_in, {});
  std::string format(format_in), value;
  SplitFormat(flags, kJSONPathFormats, format, value);
  if (!Contains(kJSONPathFormats, format)) return NotMine(format, kJSONPathFormats);
  if (value.empty()) return Fail("template format specified but no template given");
  if (format == "jsonpath-file")
    value = KUBE_TRY(ReadTemplateFile(value, "error reading --template"));
  // "jsonpath-as-json" uses the same engine as the other two formats and differs only in the JSON
  // output switch.
  return Upcast(
      JSONPathPrinter::New(value, flags.allow_missing_template_keys, format == "jsonpath-as-json"));
}

Result<std::unique_ptr<Printer>> CustomColumnsPrinterFor(const PrintFlags& flags,
                                                         std::string_view format_in) {
  // Unlike the template groups, this one declines an empty format even when --template is set.
  if (format_in.empty()) return NotMine(format_in, {});
  std::string format(format_in), value;
  SplitFormat(flags, kCustomColumnsFormats, format, value);
  if (!Contains(kCustomColumnsFormats, format)) return NotMine(format, kCustomColumnsFormats);
  if (value.empty()) return Fail("custom-columns format specified but no custom columns given");
  if (format == "custom-columns-file") {
    // kubectl prints the file form with headers even under --no-headers.
    std::string text = KUBE_TRY(ReadTemplateFile(value, "error reading template"));
    auto columns = KUBE_TRY(ParseCustomColumnsTemplate(text));
    return Upcast(CustomColumnsPrinter::New(std::move(columns), false));
  }
  // An inline spec such as "NAME:.metadata.name" has its own parser, separate from the one for the
  // file layout.
  auto columns = KUBE_TRY(ParseCustomColumnsSpec(value));
  return Upcast(CustomColumnsPrinter::New(std::move(columns), flags.no_headers));
}

Result<std::unique_ptr<Printer>> HumanReadablePrinterFor(const PrintFlags& flags,
                                                         std::string_view format) {
  // The comparison is exact, so "WIDE" is declined. The empty format is claimed here and gives the
  // table without the wide option.
  if (!format.empty() && format != "wide") return NotMine(format, kHumanReadableFormats);
  PrintOptions options;
  options.no_headers = flags.no_headers;
  options.wide = format == "wide";
  options.with_namespace = flags.with_namespace;
  options.with_kind = flags.show_kind;
  options.kind = flags.kind;
  options.group = flags.group;
  options.column_labels = flags.label_columns;
  options.show_labels = flags.show_labels;
  options.now = flags.now;
  return std::unique_ptr<Printer>(std::make_unique<TablePrinter>(std::move(options)));
}

std::vector<std::string> PrintFlags::AllowedFormats() const {
  std::vector<std::string> formats = kJSONYAMLFormats;
  formats.insert(formats.end(), kNameFormats.begin(), kNameFormats.end());
  formats.insert(formats.end(), kGoTemplateFormats.begin(), kGoTemplateFormats.end());
  formats.insert(formats.end(), kJSONPathFormats.begin(), kJSONPathFormats.end());
  // Optional groups are added only when enabled, so the final error does not suggest a format the
  // command would refuse.
  if (with_custom_columns)
    formats.insert(formats.end(), kCustomColumnsFormats.begin(), kCustomColumnsFormats.end());
  if (with_human_readable)
    formats.insert(formats.end(), kHumanReadableFormats.begin(), kHumanReadableFormats.end());
  return formats;
}

Result<std::unique_ptr<Printer>> PrintFlags::ToPrinter() const {
  std::string format = output_format;
  // A --template without -o asks for a Go template, as it always has.
  if (!template_argument.empty() && format.empty()) format = "go-template";

  using Group = Result<std::unique_ptr<Printer>> (*)(const PrintFlags&, std::string_view);
  std::vector<Group> groups;
  if (with_human_readable || with_custom_columns) {
    // get's order: the table claims the empty format before the name printer could.
    groups = {GoTemplatePrinterFor, JSONPathPrinterFor, JSONYAMLPrinterFor};
    // Without the table, an empty format is declined by every group before the name printer, which
    // then takes it.
    if (with_human_readable) groups.push_back(HumanReadablePrinterFor);
    if (with_custom_columns) groups.push_back(CustomColumnsPrinterFor);
    groups.push_back(NamePrinterFor);
  } else {
    // The empty format is declined by the JSON and YAML group and claimed by the name printer
    // right after it.
    groups = {JSONYAMLPrinterFor, NamePrinterFor, GoTemplatePrinterFor, JSONPathPrinterFor};
  }
  for (Group group : groups) {
    auto printer = group(*this, format);
    // Only this error type means "ask the next group". A missing template or an unreadable file
    // must reach the user and not be buried under "unable to match a printer".
    if (!printer && IsNoCompatiblePrinterError(printer.error())) continue;
    if (!printer) return printer;
    // Sorting wraps the finished printer from the outside, whichever group supplied it, so objects
    // are sorted before any other printer sees them.
    if (!sort_by.empty()) {
      return std::unique_ptr<Printer>(
          std::make_unique<SortingPrinter>(std::move(*printer), sort_by));
    }
    return printer;
  }
  // Built anew from the format as typed and the full list, because each group's own error names
  // just its own formats.
  return NotMine(format, AllowedFormats());
}

PrintFlags PrintFlags::ForGet() {
  PrintFlags flags;
  flags.with_human_readable = true;
  flags.with_custom_columns = true;
  return flags;
}

PrintFlags PrintFlags::ForOperation(std::string operation) {
  PrintFlags flags;
  flags.operation = std::move(operation);
  return flags;
}

}  // namespace kube::printers
