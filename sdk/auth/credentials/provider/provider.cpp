/*
 * Obtains cloud credentials from three sources: environment variables, an INI profile file and the
 * instance metadata service. Each Resolve has three outcomes: a credential, a null pointer when
 * the source is not set up, or an error when it is set up but unusable. A caller can thus tell
 * "not configured" from "configured wrongly". The profile path reads the file first and leaves its
 * interpretation to ProfileCredential, which works on text alone; the metadata path fetches
 * through a replaceable function.
 */
#include "sdk/auth/credentials/provider/provider.h"

#include <fmt/format.h>
#include <ini.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "sdk/http/curl_transport.h"
#include "sdk/utils/settings.h"
#include "sdk/utils/utils.h"

namespace sdk::provider {

namespace cred = auth::credentials;
using errors::Error;
using errors::Fail;

namespace {

MetadataGet DefaultGet() {
  return [](const std::string& url) -> errors::Result<MetadataReply> {
    // One process-wide transport, as the metadata lookups of a process share one client.
    static const std::shared_ptr<http::Transport> transport = http::NewCurlTransport();
    http::Options options;
    // The short limit keeps a machine where nothing answers the metadata address from stalling the
    // caller.
    options.timeout = std::chrono::seconds(1);
    auto reply = transport->RoundTrip({"GET", url, {}, std::nullopt}, options);
    if (!reply) return Fail(reply.error());
    // An HTTP error status is still a successful fetch here; Resolve judges the status.
    return MetadataReply{reply->statusCode, reply->body};
  };
}

using Sections = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;

// Called by inih for each key, with the Sections list as user data. A new piece starts whenever
// the section name differs from the last one, so file order is kept and a section that is reopened
// later gets a second piece. Within a piece, a repeated key takes its last value.
int CollectIni(void* user, const char* section, const char* name, const char* value) {
  auto* sections = static_cast<Sections*>(user);
  if (sections->empty() || sections->back().first != section)
    sections->emplace_back(section, std::map<std::string, std::string>{});
  // inih can be built to announce a new section with a null name; the section is then recorded
  // without a key.
  if (name != nullptr) sections->back().second[name] = value ? value : "";
  // inih takes zero as a handler error and would report this line as faulty.
  return 1;
}

}  // namespace

// An empty function selects the real HTTP lookup; passing one replaces the network access.
InstanceCredentialsProvider::InstanceCredentialsProvider(MetadataGet get)
    : get_(get ? std::move(get) : DefaultGet()) {}

errors::Result<CredentialPtr> EnvProvider::Resolve() {
  auto id = utils::LookupEnv("ORBIS_CLOUD_ACCESS_KEY_ID");
  auto secret = utils::LookupEnv("ORBIS_CLOUD_ACCESS_KEY_SECRET");
  // Unset is tested before empty, so an empty id with no secret variable at all gives a null
  // pointer, not an error.
  if (!id || !secret) return CredentialPtr{};
  if (id->empty() || secret->empty()) {
    return Fail(
        Error::New("Environmental variable (ORBIS_CLOUD_ACCESS_KEY_ID or "
                   "ORBIS_CLOUD_ACCESS_KEY_SECRET) is empty"));
  }
  return std::make_shared<cred::AccessKeyCredential>(*id, *secret);
}

errors::Result<CredentialPtr> ProfileProvider::Resolve() {
  std::string path;
  if (auto file = utils::LookupEnv("ORBIS_CLOUD_CREDENTIALS_FILE")) {
    // A variable that is set but empty is an error and does not fall back to the default path.
    if (file->empty())
      return Fail(
          Error::New("Environment variable 'ORBIS_CLOUD_CREDENTIALS_FILE' cannot be empty"));
    path = *file;
  } else {
    // The home directory of a Linux user is HOME.
    std::string home = utils::Getenv("HOME");
    if (home.empty()) return Fail(Error::New("The default credential file path is invalid"));
    path = home + "/.orbiscloud/credentials";
    std::error_code ec;
    // Only the default file may be absent without an error; a missing file named by the variable
    // fails at the open below. The error_code overload doesn't throw, and a failed check counts as
    // absent.
    if (!std::filesystem::exists(path, ec)) return CredentialPtr{};
  }

  // Cleared so that the message can't report a stale error; if the stream sets no errno on
  // failure, ENOENT is used.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Fail(Error::New(fmt::format("ERROR: Can not open fileopen {}: {}", path,
                                       std::strerror(errno ? errno : ENOENT))));
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ProfileCredential(text, path, Profile);
}

errors::Result<CredentialPtr> ProfileCredential(std::string_view text, const std::string& path,
                                                const std::string& profile) {
  // A section may be split in several places of the file; inih reports each piece, so the
  // pieces of one name are merged into its first occurrence. inih reads the text as it reads a
  // file, line by line.
  Sections pieces;
  int rc = 0;
  // fmemopen may refuse a zero size, so empty text skips parsing and ends in the "does not exist"
  // error for the section.
  if (!text.empty()) {
    // Mode "r" never writes to the buffer, which makes casting away const acceptable.
    FILE* memory = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (memory == nullptr) {
      return Fail(Error::New(
          fmt::format("ERROR: Can not open fileopen {}: {}", path, std::strerror(errno))));
    }
    rc = ini_parse_file(memory, &CollectIni, &pieces);
    std::fclose(memory);
  }
  // A positive result from inih is the number of the first bad line, and one bad line rejects the
  // whole file, even outside the wanted profile.
  if (rc != 0)
    return Fail(
        Error::New(fmt::format("ERROR: Can not open fileparse error on line {} of {}", rc, path)));
  // Points into pieces, which must not grow from here on.
  std::map<std::string, std::string>* section = nullptr;
  for (auto& [name, keys] : pieces) {
    if (name != profile) continue;
    if (!section) {
      section = &keys;
    } else {
      // insert leaves existing keys alone, so across pieces the first value wins: "type" set in
      // the first [default] is not changed by a second [default] further down.
      section->insert(keys.begin(), keys.end());
    }
  }
  if (!section)
    return Fail(Error::New(
        fmt::format("ERROR: Can not load sectionsection \"{}\" does not exist", profile)));
  auto type = section->find("type");
  if (type == section->end()) {
    return Fail(
        Error::New(fmt::format("ERROR: Can not find credential typeerror when getting key of "
                               "section \"{}\": key \"type\" not exists",
                               profile)));
  }

  // Returns the values in the order of the names, so the branches below can index them by
  // position. The first missing or empty key ends the read with an error.
  auto read =
      [&](std::initializer_list<const char*> names) -> errors::Result<std::vector<std::string>> {
    std::vector<std::string> values;
    for (const char* name : names) {
      auto it = section->find(name);
      if (it == section->end()) return Fail(Error::New("ERROR: Failed to get value"));
      if (it->second.empty()) return Fail(Error::New("ERROR: Value can't be empty"));
      values.push_back(it->second);
    }
    return values;
  };

  const std::string& kind = type->second;
  if (kind == "access_key") {
    auto v = read({"access_key_id", "access_key_secret"});
    if (!v) return Fail(v.error());
    return std::make_shared<cred::AccessKeyCredential>((*v)[0], (*v)[1]);
  }
  if (kind == "kivo_zelt_role") {
    auto v = read({"role_name"});
    if (!v) return Fail(v.error());
    // Only the role name is recorded here; no session keys are fetched, unlike in
    // InstanceCredentialsProvider.
    return std::make_shared<cred::InstanceRoleCredential>((*v)[0]);
  }
  if (kind == "zelt_role_arn") {
    auto v = read({"access_key_id", "access_key_secret", "role_arn", "role_session_name"});
    if (!v) return Fail(v.error());
    auto c = std::make_shared<cred::RoleArnCredential>();
    c->AccessKeyId = (*v)[0];
    c->AccessKeySecret = (*v)[1];
    c->RoleArn = (*v)[2];
    c->RoleSessionName = (*v)[3];
    c->RoleSessionExpiration = 3600;
    return c;
  }
  if (kind == "rsa_key_pair") {
    auto v = read({"public_key_id", "private_key_file"});
    if (!v) return Fail(v.error());
    std::ifstream file((*v)[1]);
    if (!file) return Fail(Error::New("ERROR: Can not get private_key"));
    std::string line, key;
    while (std::getline(file, line)) {
      // Drops the PEM BEGIN and END lines, leaving the base64 body that RsaKeyPairCredential
      // expects; it tolerates the line feeds added back here.
      if (line.starts_with("----")) continue;
      key += line + "\n";
    }
    auto c = std::make_shared<cred::RsaKeyPairCredential>();
    c->PublicKeyId = (*v)[0];
    c->PrivateKey = key;
    c->SessionExpiration = 3600;
    return c;
  }
  return Fail(Error::New("ERROR: Failed to get credential"));
}

// Keeps no result between calls: each call with the variable set asks the metadata service again.
errors::Result<CredentialPtr> InstanceCredentialsProvider::Resolve() {
  auto role = utils::LookupEnv("ORBIS_CLOUD_KIVO_METADATA");
  if (!role) return CredentialPtr{};
  if (role->empty())
    return Fail(Error::New("Environmental variable 'ORBIS_CLOUD_KIVO_METADATA' are empty"));
  // The role is appended as it stands, with no separator added.
  auto reply = get_(utils::MetadataEndpoint() + *role);
  if (!reply) return Fail(reply.error());
  if (reply->status == 404) return Fail(Error::New("The role was not found in the instance"));
  if (reply->status != 200) {
    return Fail(Error::New(
        fmt::format("Received {} when getting security credentials for {}", reply->status, *role)));
  }
  // Parsing without exceptions turns malformed JSON into a value that is not an object, so both
  // cases share one error.
  nlohmann::json body = nlohmann::json::parse(reply->body, nullptr, false);
  if (!body.is_object())
    return Fail(Error::New("invalid character in the metadata reply: not a JSON object"));
  std::vector<std::string> values;
  // The order matters, as the values are passed by position to the StsTokenCredential constructor.
  for (const char* key : {"AccessKeyId", "AccessKeySecret", "SecurityToken"}) {
    auto it = body.find(key);
    if (it == body.end()) return Fail(Error::New(fmt::format("{} not in map", key)));
    if (!it->is_string()) return Fail(Error::New(fmt::format("{} is not a string in map", key)));
    values.push_back(it->get<std::string>());
  }
  return std::make_shared<cred::StsTokenCredential>(values[0], values[1], values[2]);
}

// This accessor and the two below build their provider on first use and return the same object for
// the rest of the process.
EnvProvider& ProviderEnv() {
  static EnvProvider provider;
  return provider;
}

ProfileProvider& ProviderProfile() {
  static ProfileProvider provider("default");
  return provider;
}

InstanceCredentialsProvider& ProviderInstance() {
  static InstanceCredentialsProvider provider;
  return provider;
}

}  // namespace sdk::provider
