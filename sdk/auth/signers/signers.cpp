/*
 * Turns a credential into a signer and keeps short-lived sessions renewed. NewSignerWithCredential
 * picks the signer from the credential's runtime type, and the fixed-key signers sign straight
 * from what they hold. For the refreshing ones, GetAccessKeyId checks the expiry and, when renewal
 * is due, runs updateCredential, which passes through the subclass's buildRequestMethod,
 * refreshApi and responseCallBack to fill sessionCredential_. Sign reads that session without
 * renewing it, so the key id has to be asked for first. Session, expiry data and clock are shared
 * between threads under one mutex per signer, held for the whole refresh.
 */
#include "sdk/auth/signers/signers.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "sdk/auth/signers/algorithms.h"
#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"
#include "sdk/http/curl_transport.h"
#include "sdk/utils/settings.h"

namespace sdk::auth::signers {

using errors::Error;
using errors::Fail;
using nlohmann::json;

// Wall-clock time is needed here, not a steady clock: InstanceRoleSigner subtracts this value from
// a calendar expiry sent by the service. Fractions of a second are cut off.
std::int64_t SystemUnixTime() {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
}

namespace {

// A text member of an object, nullopt when absent or not a text.
std::optional<std::string> TextMember(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  // A member of another type counts as absent, so {"Code":1} gives nullopt for "Code" instead of a
  // conversion exception.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns a reference into `object`, which must therefore outlive the result. A missing member, or
// an `object` that is not a JSON object, gives the static null, so callers can pass the result on
// to TextMember and get nullopt without checking in between.
const json& Member(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

Error NoSessionError() {
  return Error::New("no session credential: the last refresh did not return a usable access key");
}

}  // namespace

errors::Result<std::string> AccessKeySigner::Sign(const std::string& stringToSign,
                                                  const std::string& suffix) {
  // The suffix is joined to the secret to form the HMAC key; it is not part of the signed text.
  // Secret "sk" with suffix "&" signs with the key "sk&".
  return ShaHmac1(stringToSign, credential_->AccessKeySecret + suffix);
}

errors::Result<std::string> StsTokenSigner::Sign(const std::string& stringToSign,
                                                 const std::string& suffix) {
  return ShaHmac1(stringToSign, credential_->AccessKeySecret + suffix);
}

// The suffix is ignored: the private key is used as it stands, with nothing appended.
errors::Result<std::string> SignerV2::Sign(const std::string& stringToSign, const std::string&) {
  return Sha256WithRsa(stringToSign, credential_->PrivateKey);
}

// --- expiry and refresh ---

bool credentialUpdater::needUpdateCredential(std::int64_t now) {
  // Zero means "not set". The default is written back into the field, which is why this method is
  // not const and why a copy from Updater() can still show 0 before the first expiry check.
  if (inAdvanceScale == 0) inAdvanceScale = 0.95;
  // The threshold is an age in seconds, rounded toward zero: an expiration of 3600 gives 3420, so
  // a session fetched at time T is renewed from T + 3420 on. A zero or negative expiration makes
  // the threshold zero or less, and renewal is then due at once.
  auto threshold = static_cast<std::int64_t>(
      std::trunc(static_cast<double>(credentialExpiration) * inAdvanceScale));
  return now - lastUpdateTimestamp >= threshold;
}

bool RefreshingSigner::refreshDue() {
  // Without a session the expiry test is skipped, so the first use refreshes whatever the updater
  // fields hold.
  return !sessionCredential_ || updater_.needUpdateCredential(nowUnix_());
}

errors::Status RefreshingSigner::updateCredential() {
  auto request = buildRequestMethod();
  // This tests the Result, not the pointer in it: InstanceRoleSigner succeeds with a null request,
  // which its own refreshApi never reads.
  if (!request) return Fail(request.error());
  auto response = refreshApi(*request);
  if (!response) return Fail(response.error());
  // Stamped only after a response has arrived, so a failed build or send leaves the old time and
  // the next call tries again. The session's age is counted from this moment.
  updater_.lastUpdateTimestamp = nowUnix_();
  return responseCallBack(*response);
}

errors::Result<std::string> RefreshingSigner::GetAccessKeyId() {
  // Held across the network call: other threads wait here, then find the fresh session and do not
  // refresh again. The mutex is not recursive, so code run during a refresh must not call this
  // signer's public locking methods.
  std::lock_guard<std::mutex> lock(mutex_);
  if (refreshDue()) {
    if (auto s = updateCredential(); !s) return Fail(s.error());
  }
  if (sessionCredential_ && !sessionCredential_->AccessKeyId.empty())
    return sessionCredential_->AccessKeyId;
  // A refresh can succeed without yielding a session, when the reply lacks members. The caller
  // then gets an empty id and no error; the failure shows up in Sign.
  return std::string();
}

errors::Result<std::string> RefreshingSigner::Sign(const std::string& stringToSign,
                                                   const std::string& suffix) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without this check an absent session would have no secret to read. No refresh is tried here,
  // so a signer whose GetAccessKeyId was never called ends up in this branch.
  if (!sessionCredential_ || sessionCredential_->AccessKeyId.empty()) return Fail(NoSessionError());
  return ShaHmac1(stringToSign, sessionCredential_->AccessKeySecret + suffix);
}

// Returns a copy, so the caller's value stays intact when another thread renews the session.
std::optional<SessionCredential> RefreshingSigner::GetSessionCredential() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionCredential_;
}

credentialUpdater RefreshingSigner::Updater() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return updater_;
}

// --- role assumption ---

std::pair<std::shared_ptr<RoleArnSigner>, std::optional<Error>> RoleArnSigner::New(
    std::shared_ptr<const cred::RoleArnCredential> credential, CommonApi commonApi) {
  // The constructor is protected, so std::make_shared cannot reach it. `credential` is copied, not
  // moved, because it is still read below.
  std::shared_ptr<RoleArnSigner> signer(new RoleArnSigner(credential, std::move(commonApi)));
  signer->updater_.credentialExpiration = credential->RoleSessionExpiration;
  if (!credential->RoleSessionName.empty()) {
    signer->roleSessionName_ = credential->RoleSessionName;
  } else {
    // Microseconds since the epoch tell apart the names of signers made at different moments. The
    // name is chosen once and then reused for each refresh of this signer.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    signer->roleSessionName_ = kDefaultRoleSessionNamePrefix + std::to_string(micros);
  }
  // A reference, so the default below lands in the updater and is used both for the expiry test
  // and for DurationSeconds in the request.
  std::int64_t& duration = signer->updater_.credentialExpiration;
  // Zero or negative means "use the default": 0 and -5 both become 3600. The bounds are inclusive,
  // so 900 and 3600 pass while 899 and 3601 give the error.
  if (duration <= 0) {
    duration = 3600;
  } else if (duration < 900 || duration > 3600) {
    return {signer, errors::NewClientError(
                        errors::kInvalidParamErrorCode,
                        "Assume Role session duration should be in the range of 15min - 1Hr")};
  }
  return {signer, std::nullopt};
}

std::optional<utils::StringMap> RoleArnSigner::GetExtraParam() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The return type has no room for an error, so a failed refresh is dropped here: the token of
  // the session already held is returned, or an empty map when there is none.
  if (refreshDue()) (void)updateCredential();
  if (sessionCredential_ && !sessionCredential_->StsToken.empty()) {
    return utils::StringMap{{"SecurityToken", sessionCredential_->StsToken}};
  }
  return utils::StringMap{};
}

errors::Result<std::shared_ptr<requests::CommonRequest>> RoleArnSigner::buildRequestMethod() {
  auto request = requests::NewCommonRequest();
  request->Product = "Sts";
  request->Version = "2015-04-01";
  request->ApiName = "AssumeRole";
  request->SetScheme("HTTPS");
  request->SetMethod("GET");
  request->SetAcceptFormat("JSON");
  // A configured region selects that region's STS host; an empty one falls back to the general
  // endpoint.
  request->SetDomain(credential_->StsRegion.empty()
                         ? utils::StsEndpoint()
                         : utils::StsRegionalEndpoint(credential_->StsRegion));
  auto& query = request->GetQueryParams();
  query["RoleArn"] = credential_->RoleArn;
  // An empty policy is left out of the query altogether, not sent as an empty parameter.
  if (!credential_->Policy.empty()) query["Policy"] = credential_->Policy;
  query["RoleSessionName"] = roleSessionName_;
  query["DurationSeconds"] = std::to_string(updater_.credentialExpiration);
  return request;
}

errors::Result<responses::CommonResponse> RoleArnSigner::refreshApi(
    const std::shared_ptr<requests::CommonRequest>& request) {
  // The refresh is signed with the long-term keys, through a separate plain signer. Passing this
  // signer instead could lead the send back into mutex_, which is already held, and block forever.
  auto key = std::make_shared<cred::AccessKeyCredential>(credential_->AccessKeyId,
                                                         credential_->AccessKeySecret);
  return commonApi_(*request, std::make_shared<AccessKeySigner>(key));
}

errors::Status RoleArnSigner::responseCallBack(const responses::CommonResponse& response) {
  if (response.GetHttpStatus() != 200) {
    return Fail(errors::NewServerError(response.GetHttpStatus(), response.GetHttpContentString(),
                                       "refresh session token failed"));
  }
  // With exceptions turned off, invalid JSON comes back as a discarded value, which the next test
  // turns into an error.
  json body = json::parse(response.GetHttpContentString(), nullptr, false);
  if (body.is_discarded()) {
    return Fail(
        Error::New("refresh RoleArn sts token err, json.Unmarshal fail: invalid JSON reply"));
  }
  const json& creds = Member(body, "Credentials");
  auto id = TextMember(creds, "AccessKeyId");
  auto secret = TextMember(creds, "AccessKeySecret");
  auto token = TextMember(creds, "SecurityToken");
  // All three texts are required before anything is replaced, so a session is never a mix of old
  // and new parts. An incomplete reply leaves the previous session, or none, and still returns
  // success.
  if (id && secret && token) sessionCredential_ = SessionCredential{*id, *secret, *token};
  return {};
}

// --- instance role ---

InstanceRoleSigner::InstanceRoleSigner(
    std::shared_ptr<const cred::InstanceRoleCredential> credential, CommonApi commonApi,
    std::shared_ptr<http::Transport> metadataTransport)
    : RefreshingSigner(std::move(commonApi)),
      credential_(std::move(credential)),
      metadataTransport_(std::move(metadataTransport)) {
  // Holds until a reply brings a real expiry. If the first reply's Expiration cannot be parsed,
  // this value stays and the stored session is renewed after 57 seconds (60 * 0.95).
  updater_.credentialExpiration = 60;
}

// Unlike RoleArnSigner, this does not refresh: before the first GetAccessKeyId the map is empty.
std::optional<utils::StringMap> InstanceRoleSigner::GetExtraParam() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sessionCredential_ && !sessionCredential_->StsToken.empty()) {
    return utils::StringMap{{"SecurityToken", sessionCredential_->StsToken}};
  }
  return utils::StringMap{};
}

errors::Result<responses::CommonResponse> InstanceRoleSigner::refreshApi(
    const std::shared_ptr<requests::CommonRequest>&) {
  // The role name is appended with no separator, so the endpoint has to end in a slash:
  // ".../meta/" and "myrole" give ".../meta/myrole". The request is unsigned and bypasses
  // commonApi_.
  http::Request request{"GET", utils::MetadataEndpoint() + credential_->RoleName, {}, std::nullopt};
  // Made on the first refresh (which runs under the signer's lock): most clients never need it.
  if (!metadataTransport_) metadataTransport_ = http::NewCurlTransport();
  auto reply = metadataTransport_->RoundTrip(request, http::Options{});
  if (!reply) return Fail(Error::New("refresh Kivo sts token err: " + reply.error().Text()));
  responses::CommonResponse response;
  if (auto s = responses::Unmarshal(response, *reply, ""); !s) return Fail(s.error());
  return response;
}

errors::Status InstanceRoleSigner::responseCallBack(const responses::CommonResponse& response) {
  if (response.GetHttpStatus() != 200) {
    return Fail(Error::New(fmt::format("refresh Kivo sts token err, httpStatus: {}, message = {}",
                                       response.GetHttpStatus(), response.GetHttpContentString())));
  }
  json body = json::parse(response.GetHttpContentString(), nullptr, false);
  if (body.is_discarded()) {
    return Fail(Error::New("refresh Kivo sts token err, json.Unmarshal fail: invalid JSON reply"));
  }
  // Comparing the optional directly also rejects a missing or non-text Code, since nullopt differs
  // from any string.
  if (TextMember(body, "Code") != "Success") {
    return Fail(Error::New("refresh Kivo sts token err, Code is not Success"));
  }
  auto id = TextMember(body, "AccessKeyId");
  auto secret = TextMember(body, "AccessKeySecret");
  auto token = TextMember(body, "SecurityToken");
  auto expiration = TextMember(body, "Expiration");
  if (!id || !secret || !token || !expiration) return {};
  auto instant = utils::ParseISO8601(*expiration);
  // Stored before the expiry is checked: an unparsable Expiration is reported as an error, but the
  // new session stays available and credentialExpiration keeps its earlier value.
  sessionCredential_ = SessionCredential{*id, *secret, *token};
  if (!instant) {
    return Fail(
        Error::New("refresh Kivo sts token err, cannot parse Expiration \"" + *expiration + "\""));
  }
  // Turns the absolute expiry into a remaining lifetime, the unit needUpdateCredential works in.
  // An expiry 1000 seconds ahead gives 1000, hence renewal after 950. Both sides must use the same
  // clock, so nowUnix_ is read here too.
  updater_.credentialExpiration = static_cast<std::int64_t>(*instant) - nowUnix_();
  return {};
}

// --- key pair ---

std::pair<std::shared_ptr<SignerKeyPair>, std::optional<Error>> SignerKeyPair::New(
    std::shared_ptr<const cred::RsaKeyPairCredential> credential, CommonApi commonApi) {
  std::shared_ptr<SignerKeyPair> signer(new SignerKeyPair(credential, std::move(commonApi)));
  std::int64_t& duration = signer->updater_.credentialExpiration;
  duration = credential->SessionExpiration;
  // Same rule as for roles: zero or less becomes 3600, and the accepted range includes both 900
  // and 3600. On an error the signer is returned as well, holding the rejected duration.
  if (duration <= 0) {
    duration = 3600;
  } else if (duration < 900 || duration > 3600) {
    return {signer, errors::NewClientError(
                        errors::kInvalidParamErrorCode,
                        "Key Pair session duration should be in the range of 15min - 1Hr")};
  }
  return {signer, std::nullopt};
}

errors::Result<std::shared_ptr<requests::CommonRequest>> SignerKeyPair::buildRequestMethod() {
  auto request = requests::NewCommonRequest();
  request->Product = "Sts";
  request->Version = "2015-04-01";
  request->ApiName = "GenerateSessionAccessKey";
  request->SetScheme("HTTPS");
  request->SetMethod("GET");
  request->SetAcceptFormat("JSON");
  request->SetDomain(utils::StsEndpoint());
  request->GetQueryParams()["PublicKeyId"] = credential_->PublicKeyId;
  request->GetQueryParams()["DurationSeconds"] = std::to_string(updater_.credentialExpiration);
  return request;
}

errors::Result<responses::CommonResponse> SignerKeyPair::refreshApi(
    const std::shared_ptr<requests::CommonRequest>& request) {
  // The request for a session is signed with the RSA private key; the session it returns then
  // signs ordinary requests with HMAC-SHA1 in RefreshingSigner::Sign.
  return commonApi_(*request, std::make_shared<SignerV2>(credential_));
}

errors::Status SignerKeyPair::responseCallBack(const responses::CommonResponse& response) {
  if (response.GetHttpStatus() != 200) {
    return Fail(errors::NewServerError(response.GetHttpStatus(), response.GetHttpContentString(),
                                       "refresh session AccessKey failed"));
  }
  json body = json::parse(response.GetHttpContentString(), nullptr, false);
  if (body.is_discarded())
    return Fail(Error::New("refresh KeyPair err, json.Unmarshal fail: invalid JSON reply"));
  const json& key = Member(body, "SessionAccessKey");
  auto id = TextMember(key, "SessionAccessKeyId");
  auto secret = TextMember(key, "SessionAccessKeySecret");
  // This reply carries no security token, so StsToken stays empty, in line with GetExtraParam
  // returning an empty map.
  if (id && secret) sessionCredential_ = SessionCredential{*id, *secret, ""};
  return {};
}

// --- factory ---

void RefreshingSigner::SetClock(UnixClock clock) {
  // Locked because a refresh on another thread may be reading the clock.
  std::lock_guard<std::mutex> lock(mutex_);
  nowUnix_ = std::move(clock);
}

namespace {

// Tests the kinds one after another and takes the first match. The static casts share ownership of
// the caller's credential; the older kinds are copied into the current type first. A null
// credential fails each dynamic_cast and reaches the final error as "<nil>".
SignerResult MakeSigner(const std::shared_ptr<const cred::Credential>& credential,
                        CommonApi commonApi) {
  const cred::Credential* c = credential.get();
  if (dynamic_cast<const cred::AccessKeyCredential*>(c)) {
    return {std::make_shared<AccessKeySigner>(
                std::static_pointer_cast<const cred::AccessKeyCredential>(credential)),
            std::nullopt};
  }
  if (auto* k = dynamic_cast<const cred::BaseCredential*>(c)) {
    return {std::make_shared<AccessKeySigner>(
                std::make_shared<cred::AccessKeyCredential>(k->AccessKeyId, k->AccessKeySecret)),
            std::nullopt};
  }
  if (dynamic_cast<const cred::StsTokenCredential*>(c)) {
    return {std::make_shared<StsTokenSigner>(
                std::static_pointer_cast<const cred::StsTokenCredential>(credential)),
            std::nullopt};
  }
  if (dynamic_cast<const cred::BearerTokenCredential*>(c)) {
    return {std::make_shared<BearerTokenSigner>(
                std::static_pointer_cast<const cred::BearerTokenCredential>(credential)),
            std::nullopt};
  }
  if (dynamic_cast<const cred::RoleArnCredential*>(c)) {
    auto [signer, error] = RoleArnSigner::New(
        std::static_pointer_cast<const cred::RoleArnCredential>(credential), std::move(commonApi));
    return {signer, error};
  }
  if (auto* k = dynamic_cast<const cred::StsRoleArnCredential*>(c)) {
    // Only these five fields are carried over; Policy and StsRegion keep the defaults of
    // RoleArnCredential.
    auto copy = std::make_shared<cred::RoleArnCredential>();
    copy->AccessKeyId = k->AccessKeyId;
    copy->AccessKeySecret = k->AccessKeySecret;
    copy->RoleArn = k->RoleArn;
    copy->RoleSessionName = k->RoleSessionName;
    copy->RoleSessionExpiration = k->RoleSessionExpiration;
    auto [signer, error] = RoleArnSigner::New(copy, std::move(commonApi));
    return {signer, error};
  }
  if (dynamic_cast<const cred::RsaKeyPairCredential*>(c)) {
    auto [signer, error] =
        SignerKeyPair::New(std::static_pointer_cast<const cred::RsaKeyPairCredential>(credential),
                           std::move(commonApi));
    return {signer, error};
  }
  if (dynamic_cast<const cred::InstanceRoleCredential*>(c)) {
    return {std::make_shared<InstanceRoleSigner>(
                std::static_pointer_cast<const cred::InstanceRoleCredential>(credential),
                std::move(commonApi)),
            std::nullopt};
  }
  if (auto* k = dynamic_cast<const cred::StsRoleNameOnInstanceCredential*>(c)) {
    return {std::make_shared<InstanceRoleSigner>(
                std::make_shared<cred::InstanceRoleCredential>(k->RoleName), std::move(commonApi)),
            std::nullopt};
  }
  std::string type = c ? c->TypeName() : "<nil>";
  return {nullptr, errors::NewClientError(errors::kUnsupportedCredentialErrorCode,
                                          "Specified credential (type = " + type +
                                              ") is not supported, please check")};
}

}  // namespace

SignerResult NewSignerWithCredential(const std::shared_ptr<const cred::Credential>& credential,
                                     CommonApi commonApi, UnixClock clock) {
  SignerResult made = MakeSigner(credential, std::move(commonApi));
  // A null clock keeps SystemUnixTime. Signers that do not refresh, and the null signer of an
  // unsupported credential, fail the cast and are returned untouched.
  if (auto* refreshing = dynamic_cast<RefreshingSigner*>(made.signer.get()); refreshing && clock) {
    refreshing->SetClock(std::move(clock));
  }
  return made;
}

}  // namespace sdk::auth::signers
