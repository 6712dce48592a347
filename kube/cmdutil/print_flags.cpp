/*
 * Binds command-line flags straight to the fields of the wrapped printer values, so that parsing
 * writes where ToPrinter later reads. The with_ switches in those values decide which flags exist,
 * so they must be settled before AddFlags runs. A field's value at that moment also serves as its
 * flag's default.
 */
#include "kube/cmdutil/print_flags.h"

#include <fmt/format.h>

namespace kube::cmdutil {

std::string PrintFlags::OutputHelp() const {
  std::string help = fmt::format("Output format. One of: ({}).", fmt::join(AllowedFormats(), ", "));
  // JSON and YAML need no template syntax, so a command with neither tables nor custom columns
  // gets the bare list of formats.
  if (values_.with_human_readable || values_.with_custom_columns) {
    help +=
        " See custom columns [https://kubernetes.io/docs/reference/kubectl/#custom-columns], "
        "golang template "
        "[http://golang.org/pkg/text/template/#pkg-overview] and jsonpath template "
        "[https://kubernetes.io/docs/reference/kubectl/jsonpath/].";
  }
  return help;
}

void PrintFlags::AddFlags(cli::FlagSet& flags) {
  // This must stay a reference: the flags keep the addresses of these fields, and a copy would be
  // gone once the function returns.
  auto& v = values_;
  flags.BoolVar(&v.show_managed_fields, "show-managed-fields", v.show_managed_fields,
                "If true, keep the managedFields when printing objects in JSON or YAML format.");
  flags.StringVar(
      &v.template_argument, "template", v.template_argument,
      "Template string or path to template file to use when -o=go-template, -o=go-template-file. "
      "The "
      "template format is golang templates [http://golang.org/pkg/text/template/#pkg-overview].");
  flags.BoolVar(&v.allow_missing_template_keys, "allow-missing-template-keys",
                v.allow_missing_template_keys,
                "If true, ignore any errors in templates when a field or map key is missing in the "
                "template. Only "
                "applies to golang and jsonpath output formats.");
  if (v.with_human_readable) {
    flags.BoolVar(&v.show_labels, "show-labels", v.show_labels,
                  "When printing, show all labels as the last column (default hide labels column)");
    flags.StringVar(
        &v.sort_by, "sort-by", v.sort_by,
        "If non-empty, sort list types using this field specification.  The field specification is "
        "expressed as a JSONPath expression (e.g. '{.metadata.name}'). The field in the API "
        "resource "
        "specified by this JSONPath expression must be an integer or a string.");
    flags.StringSliceVarP(
        &v.label_columns, "label-columns", "L", v.label_columns,
        "Accepts a comma separated list of labels that are going to be presented as columns. Names "
        "are case-sensitive. You can also use multiple flag options like -L label1 -L label2...");
    flags.BoolVar(&v.show_kind, "show-kind", v.show_kind,
                  "If present, list the resource type for the requested object(s).");
  }
  // The help text is built once, here; formats enabled after registration would not appear in it.
  flags.StringVarP(&v.output_format, "output", "o", v.output_format, OutputHelp());
  // Custom columns print a header row too, so this condition is wider than that of the table flags
  // above.
  if (v.with_human_readable || v.with_custom_columns) {
    flags.BoolVar(
        &v.no_headers, "no-headers", v.no_headers,
        "When using the default or custom-column output format, don't print headers (default print "
        "headers).");
  }
}

}  // namespace kube::cmdutil
