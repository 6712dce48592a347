#include "sdk/utils/redact.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "sdk/utils/utils.h"

namespace sdk::utils {
bool IsCredentialMember(std::string_view name) {
  std::string lower = ToLower(name);
  return lower.ends_with("token") || lower.ends_with("secret") || lower == "password" ||
         lower == "privatekey";
}

std::string MaskCredentialMembers(std::string_view body) {
  // Cheap first look: most bodies (every tunnel reply) name no credential at all.
  std::string lower = ToLower(body);
  if (lower.find("token\"") == std::string::npos && lower.find("secret\"") == std::string::npos &&
      lower.find("password\"") == std::string::npos &&
      lower.find("privatekey\"") == std::string::npos) {
    return std::string(body);
  }
  // Member order is kept, so the masked body reads as the reply did.
  nlohmann::ordered_json document =
      nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::string(body);
  bool changed = false;
  // An explicit stack: a reply may nest deeply.
  std::vector<nlohmann::ordered_json*> pending{&document};
  while (!pending.empty()) {
    nlohmann::ordered_json* node = pending.back();
    pending.pop_back();
    if (node->is_array()) {
      for (auto& item : *node) pending.push_back(&item);
    } else if (node->is_object()) {
      for (auto& [key, value] : node->items()) {
        if (IsCredentialMember(key) && value.is_string()) {
          value = Mask(value.get_ref<const std::string&>());
          changed = true;
        } else if (value.is_structured()) {
          pending.push_back(&value);
        }
      }
    }
  }
  if (!changed) return std::string(body);
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace sdk::utils
