// Fuzzes -o custom-columns: the input is a spec ("NAME:.metadata.name,...") and, read as a file,
// a column template. Whatever parses is printed over a small list so the expressions run.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "kube/printers/custom_columns.h"

namespace {
const nlohmann::json& Objects() {
  static const nlohmann::json list = nlohmann::json::parse(R"({
    "kind": "List", "apiVersion": "v1", "items": [
      {"kind": "Pod", "metadata": {"name": "a", "labels": {"app": "web"}},
       "spec": {"containers": [{"name": "c", "image": "nginx"}, {"name": "d"}]}},
      {"kind": "Pod", "metadata": {"name": "b"}, "status": {"phase": "Running", "n": 1.5}}]})");
  return list;
}

void Print(kube::Result<std::vector<kube::printers::Column>> columns) {
  if (!columns) return;
  auto printer = kube::printers::CustomColumnsPrinter::New(std::move(*columns), false);
  if (!printer) return;
  std::ostringstream out;
  (void)(*printer)->PrintObj(Objects(), out);
  (void)(*printer)->PrintObj(Objects()["items"][0], out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Print(kube::printers::ParseCustomColumnsSpec(text));
  Print(kube::printers::ParseCustomColumnsTemplate(text));
  return 0;
}
