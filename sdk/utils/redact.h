#pragma once
// What the client's debug output and access log may show of a reply body. Service replies
// carry credentials of their own (a security token or key secret from the token service, the
// single-use token of the web shell); their values are masked as the security token header
// is, while the member names stay so that the log still shows the reply's shape.
#include <string>
#include <string_view>

namespace sdk::utils {

// Whether a JSON member of this name holds a credential: names ending in "token" or
// "secret", and "password" and "privatekey", compared without regard to case.
bool IsCredentialMember(std::string_view name);

// `body` with the value of every credential member masked, at any depth. A body that is not
// JSON, or holds no such member, is returned unchanged.
std::string MaskCredentialMembers(std::string_view body);

}  // namespace sdk::utils
