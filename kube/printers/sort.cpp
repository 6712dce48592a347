/*
 * Sorts JSON objects, or the rows of a table, by a key that a JSONPath expression finds in each.
 * The keys are pulled out once, a list of positions is sorted against them through Go's algorithm,
 * and only then are the elements moved into place. A comparison error is therefore reported before
 * any element has moved. SortObjects relaxes the path itself, while SortTable parses it as given,
 * so SortingPrinter relaxes it before sorting rows.
 */
#include "kube/printers/sort.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "kube/jsonpath/jsonpath.h"
#include "kube/printers/format.h"
#include "kube/printers/gosort.h"
#include "kube/printers/table.h"
#include "kube/util/json_member.h"
#include "kube/util/quote.h"

namespace kube::printers {

using nlohmann::json;

// Tries the braced form first and the bare form second, so "{}" and "{.a}}" fail both and end in
// the error. Relaxing a path that is already relaxed gives the same path back, which
// SortRuntimeObjects relies on when it hands its result to SortObjects.
Result<std::string> RelaxedJSONPathExpression(std::string_view path) {
  // kubectl matches ^\{\.?([^{}]+)\}$|^\.?([^{}]+)$ and passes an empty path through.
  if (path.empty()) return std::string();
  auto no_braces = [](std::string_view s) {
    return s.find_first_of("{}") == std::string_view::npos;
  };
  // The optional leading dot is taken only when something is left after it: "." is "{..}".
  auto field = [](std::string_view s) -> std::string_view {
    if (s.size() > 1 && s[0] == '.') return s.substr(1);
    return s;
  };
  if (path.size() >= 2 && path.front() == '{' && path.back() == '}') {
    std::string_view inner = path.substr(1, path.size() - 2);
    if (!inner.empty() && no_braces(inner)) return "{." + std::string(field(inner)) + "}";
  }
  if (no_braces(path)) return "{." + std::string(field(path)) + "}";
  return Fail(
      "unexpected path string, expected a 'name1.name2' or '.name1.name2' or '{name1.name2}' or "
      "'{.name1.name2}'");
}

namespace {

// A resource quantity ("100m", "1.5Gi", "2e3") as a number, or nothing when the text is not
// one. The grammar, including its oddities ("-", "m" and "Ki" alone read as zero), follows
// the server's quantity parser so strings sort the way kubectl sorts them.
std::optional<long double> ParseQuantity(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t pos = 0, end = s.size();
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    ++pos;
  }
  while (pos < end && s[pos] == '0') ++pos;
  // Nothing but a sign and zeros was read, so "-" and "000" end here as zero.
  if (pos >= end) return 0.0L;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t num_start = pos;
  while (pos < end && digit(s[pos])) ++pos;
  std::string number(s.substr(num_start, pos - num_start));
  if (pos >= end) return (negative ? -1.0L : 1.0L) * std::strtold(number.c_str(), nullptr);
  // Leading zeros were skipped above, so "0.5" arrives with no integer digits and needs its zero
  // back; "m" takes the same way and becomes 0 times 1e-3.
  if (number.empty()) number = "0";
  std::string denom;
  if (s[pos] == '.') {
    ++pos;
    size_t d = pos;
    while (pos < end && digit(s[pos])) ++pos;
    denom = std::string(s.substr(d, pos - d));
  }
  size_t suffix_start = pos;
  // Takes a loose run of letters, then one sign and digits, so "Ki" and "e-3" are scanned alike.
  // An odd run such as "kk" passes here and is turned away by the final return.
  while (pos < end && std::string_view("eEinumkKMGTP").find(s[pos]) != std::string_view::npos)
    ++pos;
  if (pos < end && (s[pos] == '-' || s[pos] == '+')) ++pos;
  while (pos < end && digit(s[pos])) ++pos;
  // Leftover text means this is no quantity: "2024-01-02" reads 2024, then "-01", and stops at the
  // second dash.
  if (pos < end) return std::nullopt;
  std::string_view suffix = s.substr(suffix_start);

  // The added "0" keeps a digit behind the point, so "5." and "5k" both convert from "5.0".
  long double value = std::strtold((number + "." + denom + "0").c_str(), nullptr);
  if (negative) value = -value;
  static const std::pair<std::string_view, long double> kSuffixes[] = {
      {"", 1.0L},
      {"n", 1e-9L},
      {"u", 1e-6L},
      {"m", 1e-3L},
      {"k", 1e3L},
      {"M", 1e6L},
      {"G", 1e9L},
      {"T", 1e12L},
      {"P", 1e15L},
      {"E", 1e18L},
      {"Ki", 1024.0L},
      {"Mi", 1048576.0L},
      {"Gi", 1073741824.0L},
      {"Ti", 1099511627776.0L},
      {"Pi", 1125899906842624.0L},
      {"Ei", 1152921504606846976.0L}};
  // Exact names go first, so a bare "E" is 1e18 while "E3" falls through to the exponent form.
  for (const auto& [name, factor] : kSuffixes) {
    if (suffix == name) return value * factor;
  }
  if (suffix.size() > 1 && (suffix[0] == 'e' || suffix[0] == 'E')) {
    std::string_view exp = suffix.substr(1);
    size_t k = (exp[0] == '-' || exp[0] == '+') ? 1 : 0;
    if (k == exp.size()) return std::nullopt;
    for (size_t m = k; m < exp.size(); ++m) {
      if (!digit(exp[m])) return std::nullopt;
    }
    // strtold reads the sign too: "2e3" gives 2 * 10^3 = 2000 and "5e-1" gives 0.5.
    return value * std::pow(10.0L, std::strtold(std::string(exp).c_str(), nullptr));
  }
  return std::nullopt;
}

bool IsInt(const json& v) { return v.is_number_integer(); }

}  // namespace

// The type of `a` picks the branch and `b` has to match it, so an integer against a float is an
// error. Nulls are settled first and so compare with a value of another type without one.
Result<bool> SortValueLess(const json& a, const json& b) {
  if (a.is_null() && b.is_null()) return false;
  if (a.is_null()) return true;
  if (b.is_null()) return false;
  if (IsInt(a)) {
    if (!IsInt(b)) return Fail("unsortable interface: interface");
    // nlohmann parses non-negative integers as unsigned and negative ones as signed, so a mixed
    // pair is decided by the stored kind alone. That holds only while the signed operand is
    // negative.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      if (a.is_number_unsigned() && b.is_number_unsigned())
        return a.get<uint64_t>() < b.get<uint64_t>();
      if (a.is_number_unsigned()) return false;  // unsigned values here exceed every negative
      return true;
    }
    return a.get<int64_t>() < b.get<int64_t>();
  }
  if (a.is_number_float()) {
    if (!b.is_number_float()) return Fail("unsortable interface: interface");
    return a.get<double>() < b.get<double>();
  }
  if (a.is_string()) {
    if (!b.is_string()) return Fail("unsortable interface: interface");
    const auto& sa = a.get_ref<const std::string&>();
    const auto& sb = b.get_ref<const std::string&>();
    auto qa = ParseQuantity(sa);
    auto qb = qa ? ParseQuantity(sb) : std::nullopt;
    if (qa && qb) return *qa < *qb;
    return sa < sb;
  }
  if (a.is_array()) return Fail("unsortable type: []interface {}");
  if (a.is_object()) return Fail("unsortable type: map[string]interface {}");
  if (a.is_boolean()) return Fail("unsortable type: bool");
  return Fail("unsortable type");
}

namespace {

// The first value the expression finds in each object, or null when it finds none.
struct Keys {
  std::vector<std::optional<json>> values;
  bool found_once = false;
};

// Missing keys are allowed so that an object without the field yields no key and can still be
// sorted, instead of failing the whole sort.
Result<jsonpath::JSONPath> SortParser(const std::string& field) {
  auto parser = KUBE_TRY(jsonpath::JSONPath::Parse("sorting", field));
  parser.AllowMissingKeys(true);
  return parser;
}

// Only the first match counts, even if the expression finds several. An empty optional means that
// nothing was found; a null that was found is a set optional and counts as a key.
Result<std::optional<json>> FirstValue(const jsonpath::JSONPath& parser, const json& obj) {
  auto results = KUBE_TRY(parser.FindResults(obj));
  if (results.empty() || results[0].empty()) return std::optional<json>();
  return std::optional<json>(results[0][0]);
}

// Orders positions as Go's sort.Sort does with kubectl's comparison: missing keys first (even
// before other missing keys, which is what moves them around). After the first comparison
// error every comparison answers false and the error is returned.
Status SortPermutation(std::vector<size_t>& order, const std::vector<std::optional<json>>& keys,
                       const std::string& describe_error, int source_line) {
  std::optional<Error> failure;
  auto less = [&](size_t i, size_t j) -> bool {
    if (failure) return false;
    // Two missing keys each count as less than the other. That breaks the strict ordering
    // std::sort requires, so this comparison may only be given to GoSort.
    if (!keys[i]) return true;
    if (!keys[j]) return false;
    auto r = SortValueLess(*keys[i], *keys[j]);
    if (!r) {
      failure = Error::Make<UnsortableError>(describe_error + r.error().Message(), source_line);
      return false;
    }
    return *r;
  };
  // GoSort sees slots, not objects: both callbacks go through `order`, and a swap changes `order`
  // alone, so `keys` stays indexed by original position.
  GoSort(
      static_cast<int>(order.size()), [&](int i, int j) { return less(order[i], order[j]); },
      [&](int i, int j) { std::swap(order[i], order[j]); });
  if (failure) return Fail(*failure);
  return {};
}

}  // namespace

Result<std::vector<size_t>> SortObjects(std::vector<json>& objects, std::string_view field_input) {
  std::string field = KUBE_TRY(RelaxedJSONPathExpression(field_input));
  auto parser = KUBE_TRY(SortParser(field));
  std::vector<std::optional<json>> keys;
  bool found_once = false;
  for (const auto& obj : objects) {
    auto key = KUBE_TRY(FirstValue(parser, obj));
    if (key) found_once = true;
    keys.push_back(std::move(key));
  }
  std::vector<size_t> order(objects.size());
  std::iota(order.begin(), order.end(), 0);
  // An empty input succeeds here, before the check below would report the field as not found; a
  // malformed path has already failed.
  if (objects.empty()) return order;
  if (!found_once) {
    return Fail(
        fmt::format("couldn't find any field with path {} in the list of objects", Quote(field)));
  }
  KUBE_TRY_STATUS(SortPermutation(
      order, keys,
      fmt::format("Field {} in *unstructured.Unstructured is an unsortable type: interface, err: ",
                  field),
      329));
  std::vector<json> sorted;
  sorted.reserve(objects.size());
  // `order` holds each position once, so no object is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(objects[i]));
  objects = std::move(sorted);
  return order;
}

Status SortTable(json& table, std::string_view field) {
  auto parsed = jsonpath::JSONPath::Parse("sorting", field);
  if (!parsed) return Fail(fmt::format("sorting error: {}", parsed.error().Message()));
  parsed->AllowMissingKeys(true);
  // The reference lets the assignment at the end change the table itself. operator[] adds a null
  // "rows" when the key is absent, which the next check turns into a plain success.
  json& rows = table["rows"];
  if (!rows.is_array() || rows.empty()) return {};
  std::vector<std::optional<json>> keys;
  bool found_once = false;
  for (const auto& row : rows) {
    // A row that is not an object is evaluated as null, so it still gets an entry in `keys` and
    // the positions stay aligned with `rows`.
    json object = row.is_object() ? kube::Member(row, "object") : json();
    auto key = KUBE_TRY(FirstValue(*parsed, object));
    if (key) found_once = true;
    keys.push_back(std::move(key));
  }
  if (!found_once) {
    return Fail(
        fmt::format("couldn't find any field with path {} in the list of objects", Quote(field)));
  }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  KUBE_TRY_STATUS(SortPermutation(
      order, keys,
      fmt::format("Field {} in [][][]reflect.Value is an unsortable type: interface, err: ", field),
      375));
  json sorted = json::array();
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
  return {};
}

Result<std::vector<size_t>> SortRuntimeObjects(std::vector<json>& objects,
                                               std::string_view sort_by) {
  // With at most one object the identity is {} or {0}, so a zero-filled vector serves. The path is
  // not checked in this case.
  if (objects.size() <= 1) {
    std::vector<size_t> identity(objects.size(), 0);
    return identity;
  }
  // A path that cannot be relaxed is passed on raw; SortObjects then fails on it with the same
  // error.
  auto relaxed = RelaxedJSONPathExpression(sort_by);
  return SortObjects(objects, relaxed ? *relaxed : std::string(sort_by));
}

// Sorts a copy, as `obj` is const, and returns a sort error before the delegate has written
// anything. Tables are tested first and need at least two rows to be sorted.
Status SortingPrinter::PrintObj(const json& obj, std::ostream& out) {
  if (IsTable(obj) && kube::Member(obj, "rows", json::array()).size() > 1) {
    auto relaxed = RelaxedJSONPathExpression(sort_by_);
    json table = obj;
    KUBE_TRY_STATUS(SortTable(table, relaxed ? *relaxed : sort_by_));
    return delegate_->PrintObj(table, out);
  }
  // Unlike a table with one row, a list with one item is sorted too, so an item without the field
  // makes printing fail.
  if (IsListObject(obj) && obj["items"].is_array() && !obj["items"].empty()) {
    json list = obj;
    std::vector<json> items = list["items"].get<std::vector<json>>();
    KUBE_TRY(SortObjects(items, sort_by_));
    list["items"] = std::move(items);
    return delegate_->PrintObj(list, out);
  }
  return delegate_->PrintObj(obj, out);
}

}  // namespace kube::printers
