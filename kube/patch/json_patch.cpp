/*
 * Applies a JSON patch by running its operations one after another on a working copy. Each
 * operation splits its JSON pointer into tokens, lets Parent walk to the container of the last
 * token, and then reads, inserts or erases there through Get, Add or Remove. Replace and move are
 * built from Remove followed by Add, copy from Get followed by Add. Later operations see the
 * effects of earlier ones, so their order matters.
 */
#include "kube/patch/json_patch.h"

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <vector>

namespace kube::patch {
namespace {

using nlohmann::json;

// The reference tokens of a JSON pointer ("/a/b~1c" -> {"a", "b/c"}).
Result<std::vector<std::string>> SplitPointer(const std::string& pointer) {
  std::vector<std::string> tokens;
  // The empty pointer addresses the whole document and gives no tokens; callers must handle that
  // before calling Parent or tokens.back().
  if (pointer.empty()) return tokens;
  if (pointer.front() != '/') return Fail(fmt::format("invalid JSON pointer \"{}\"", pointer));
  // Starts after the leading slash. A trailing slash gives a final empty token, so "/a/" is {"a",
  // ""}, which names an empty key below a.
  size_t pos = 1;
  while (true) {
    size_t next = pointer.find('/', pos);
    std::string token = pointer.substr(pos, next == std::string::npos ? next : next - pos);
    std::string decoded;
    for (size_t i = 0; i < token.size(); ++i) {
      // Decoding in a single pass keeps "~01" as "~1"; replacing the escapes one after the other
      // could turn it into a slash. A tilde without 0 or 1 after it is kept as it is.
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        decoded += token[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        decoded += token[i];
      }
    }
    tokens.push_back(std::move(decoded));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return tokens;
}

// An array index token: digits only, within [0, limit].
std::optional<size_t> Index(const std::string& token, size_t limit) {
  // Leading zeros are refused, so "0" is an index but "01" is not.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  size_t n = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
  // The end check rejects trailing characters such as in "1x", and the error code catches numbers
  // too large for size_t.
  if (ec != std::errc() || end != token.data() + token.size() || n > limit) return std::nullopt;
  return n;
}

// The container holding the last token of `path`, or an error naming the missing part.
Result<json*> Parent(json& doc, const std::vector<std::string>& tokens, const std::string& path) {
  json* cur = &doc;
  // Stops one token short of the end, because the last token may name something that does not
  // exist yet, as in an add.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto& t = tokens[i];
    if (cur->is_object()) {
      auto it = cur->find(t);
      if (it == cur->end()) break;
      cur = &*it;
    } else if (cur->is_array()) {
      auto idx = Index(t, cur->size() - 1);
      // On an empty array size() - 1 wraps to the largest value, so the emptiness test is needed
      // before the index is used.
      if (!idx || cur->empty()) break;
      cur = &(*cur)[*idx];
    } else {
      break;
    }
    if (i + 2 == tokens.size()) return cur;
  }
  // With a single token the loop does not run, and the container is the document itself.
  if (tokens.size() == 1) return &doc;
  return Fail(fmt::format("doc is missing path: \"{}\"", path));
}

Result<json> Get(json& doc, const std::string& path) {
  auto tokens = KUBE_TRY(SplitPointer(path));
  if (tokens.empty()) return doc;
  json* parent = KUBE_TRY(Parent(doc, tokens, path));
  const auto& last = tokens.back();
  if (parent->is_object() && parent->contains(last)) return (*parent)[last];
  if (parent->is_array() && !parent->empty()) {
    if (auto idx = Index(last, parent->size() - 1)) return (*parent)[*idx];
  }
  return Fail(fmt::format("doc is missing path: \"{}\"", path));
}

Status Add(json& doc, const std::string& path, json value) {
  auto tokens = KUBE_TRY(SplitPointer(path));
  if (tokens.empty()) {
    doc = std::move(value);
    return {};
  }
  json* parent = KUBE_TRY(Parent(doc, tokens, path));
  const auto& last = tokens.back();
  if (parent->is_object()) {
    (*parent)[last] = std::move(value);
    return {};
  }
  if (parent->is_array()) {
    if (last == "-") {
      parent->push_back(std::move(value));
      return {};
    }
    // The limit is the size rather than the last index, so an add may insert directly behind the
    // last element.
    auto idx = Index(last, parent->size());
    if (!idx)
      return Fail(fmt::format("add operation does not apply: doc is missing path: \"{}\"", path));
    parent->insert(parent->begin() + static_cast<std::ptrdiff_t>(*idx), std::move(value));
    return {};
  }
  return Fail(fmt::format("add operation does not apply: doc is missing path: \"{}\"", path));
}

Result<json> Remove(json& doc, const std::string& path) {
  auto tokens = KUBE_TRY(SplitPointer(path));
  if (tokens.empty()) return Fail("unable to remove the whole document");
  json* parent = KUBE_TRY(Parent(doc, tokens, path));
  const auto& last = tokens.back();
  if (parent->is_object()) {
    auto it = parent->find(last);
    if (it == parent->end())
      return Fail(
          fmt::format("remove operation does not apply: doc is missing path: \"{}\"", path));
    // The value is moved out before the erase, which would destroy it.
    json old = std::move(*it);
    parent->erase(it);
    return old;
  }
  if (parent->is_array() && !parent->empty()) {
    if (auto idx = Index(last, parent->size() - 1)) {
      json old = std::move((*parent)[*idx]);
      parent->erase(parent->begin() + static_cast<std::ptrdiff_t>(*idx));
      return old;
    }
  }
  return Fail(fmt::format("remove operation does not apply: doc is missing path: \"{}\"", path));
}

// Fetches a required string member; a value of another type is reported as missing.
Result<std::string> Member(const json& op, const char* key, const std::string& kind) {
  auto it = op.find(key);
  if (it == op.end() || !it->is_string())
    return Fail(fmt::format("{} operation missing {} field", kind, key));
  return it->get<std::string>();
}

}  // namespace

Result<json> ApplyJSONPatch(const json& doc, const json& ops) {
  if (!ops.is_array()) return Fail("a JSON patch must be a list of operations");
  // Working on a copy leaves the caller's document untouched when a later operation fails.
  json out = doc;
  for (const auto& op : ops) {
    if (!op.is_object()) return Fail("a JSON patch operation must be an object");
    auto kind_it = op.find("op");
    std::string kind =
        kind_it != op.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
    if (kind == "add" || kind == "replace" || kind == "test") {
      auto path = KUBE_TRY(Member(op, "path", kind));
      // Only the presence of the value counts, so an explicit null is accepted.
      auto value_it = op.find("value");
      if (value_it == op.end()) return Fail(fmt::format("{} operation missing value field", kind));
      if (kind == "add") {
        KUBE_TRY_STATUS(Add(out, path, *value_it));
      } else if (kind == "replace") {
        auto tokens = KUBE_TRY(SplitPointer(path));
        if (tokens.empty()) {
          out = *value_it;
          continue;
        }
        // Removing first makes a missing target an error. In [1,2,3], replacing index 2 leaves
        // [1,2], and adding at index 2 then appends the new value.
        if (!Remove(out, path))
          return Fail(
              fmt::format("replace operation does not apply: doc is missing key: {}", path));
        KUBE_TRY_STATUS(Add(out, path, *value_it));
      } else {
        auto current = Get(out, path);
        // A path that does not exist fails the test just like a different value.
        if (!current || *current != *value_it)
          return Fail(fmt::format("testing value {} failed: test failed", path));
      }
    } else if (kind == "remove") {
      auto path = KUBE_TRY(Member(op, "path", kind));
      KUBE_TRY(Remove(out, path));
    } else if (kind == "move" || kind == "copy") {
      auto from = KUBE_TRY(Member(op, "from", kind));
      auto path = KUBE_TRY(Member(op, "path", kind));
      // For a move, the target path is resolved after the removal. Moving /a to /a/b therefore
      // fails, as /a is gone by then.
      json value = kind == "move" ? KUBE_TRY(Remove(out, from)) : KUBE_TRY(Get(out, from));
      KUBE_TRY_STATUS(Add(out, path, std::move(value)));
    } else {
      return Fail(fmt::format("Unexpected kind: {}", kind));
    }
  }
  return out;
}

}  // namespace kube::patch
