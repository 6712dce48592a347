#include <cmath>

#include "kube/codec/json.h"
#include "kube/gotemplate/template.h"
#include "kube/printers/format.h"
#include "kube/printers/template.h"
#include "kube/util/gofmt.h"
#include "kube/util/quote.h"

namespace kube::printers {

using nlohmann::json;

namespace {

// kubectl gives the template engine the object after a JSON round trip, in which a whole float
// such as 1000000.0 is written as 1000000 and read back as an integer. Doing the same keeps
// "{{.spec.replicas}}" from printing as 1e+06.
void WholeFloatsToIntegers(json& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) v = static_cast<int64_t>(d);
  } else if (v.is_structured()) {
    for (auto& e : v) WholeFloatsToIntegers(e);
  }
}

}  // namespace

struct GoTemplatePrinter::Impl {
  std::string raw;
  gotemplate::Template tmpl;
};

GoTemplatePrinter::GoTemplatePrinter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GoTemplatePrinter::~GoTemplatePrinter() = default;

Result<std::unique_ptr<GoTemplatePrinter>> GoTemplatePrinter::New(std::string_view text,
                                                                  bool allow_missing_keys) {
  auto tmpl = gotemplate::Template::Parse("output", text);
  if (!tmpl)
    return Fail(fmt::format("error parsing template {}, {}\n", text, tmpl.error().Message()));
  tmpl->SetMissingKey(allow_missing_keys ? gotemplate::MissingKey::Default
                                         : gotemplate::MissingKey::Error);
  auto impl = std::make_unique<Impl>(Impl{std::string(text), std::move(*tmpl)});
  return std::unique_ptr<GoTemplatePrinter>(new GoTemplatePrinter(std::move(impl)));
}

Status GoTemplatePrinter::PrintObj(const json& obj, std::ostream& out) {
  json data = obj;
  WholeFloatsToIntegers(data);
  std::string text;
  auto st = impl_->tmpl.Execute(text, data);
  out << text;
  if (!st) {
    // The details go to the output as well as into the error: they are easier to find next
    // to the partial output than in the error stream.
    const std::string err = st.error().Message();
    out << "Error executing template: " << err
        << ". Printing more information for debugging the template:\n"
        << "\ttemplate was:\n\t\t" << impl_->raw << "\n"
        << "\traw data was:\n\t\t" << codec::MarshalJSON(obj) << "\n"
        << "\tobject given to template engine was:\n\t\t" << GoSprint(data) << "\n\n";
    return Fail(fmt::format("error executing template {}: {}", Quote(impl_->raw), err));
  }
  return {};
}

}  // namespace kube::printers
