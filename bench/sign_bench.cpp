// Cost of preparing one tunnel call: converting the request, signing it (content digest,
// canonical headers, HMAC-SHA1) and building its URL and body, without any network.
#include <benchmark/benchmark.h>

#include "sdk/auth/credentials/credentials.h"
#include "sdk/auth/sign.h"
#include "sdk/auth/signers/signers.h"
#include "sdk/requests/common_request.h"

namespace {

// Builds the request from fixed fields; only the body varies, so differences between the two sizes
// come from the body.
std::shared_ptr<sdk::requests::CommonRequest> TunnelRequest(const std::string& body) {
  auto r = sdk::requests::NewCommonRequest();
  r->SetScheme("https");
  r->SetMethod("POST");
  r->SetDomain("tavor.cn-north-1.orbiscloudapi.com");
  r->PathPattern = "/pop/v1/apiserver/proxy";
  r->Version = "2019-05-06";
  r->ApiName = "VirtualServerProxy";
  r->Product = "tavor";
  r->ServiceCode = "serverless";
  r->EndpointType = "openAPI";
  r->GetHeaders()["Content-Type"] = "application/json";
  r->SetContent(body);
  return r;
}

void BM_SignTunnelRequest(benchmark::State& state) {
  std::string body =
      R"({"path":"/api/v1/namespaces/demo/pods?limit=500","method":"GET","contentType":"application/json","content":"","header":{"Accept":["application/json;as=Table;v=v1;g=meta.k8s.io"],"User-Agent":["tavorctl"]}})";
  // The JSON text is shorter than 256 bytes, so both sizes registered below pad it with trailing
  // spaces, which JSON allows. An Arg smaller than the text would cut it off instead.
  body.resize(static_cast<std::size_t>(state.range(0)), ' ');
  sdk::auth::signers::StsTokenSigner signer(
      std::make_shared<sdk::auth::credentials::StsTokenCredential>("AKIDEXAMPLE", "secretEXAMPLE",
                                                                   "tokenEXAMPLE"));
  for (auto _ : state) {
    // A new request per iteration, so no pass starts from one already converted and signed;
    // building it is therefore part of the measured time.
    auto request = TunnelRequest(body);
    request->TransToDreskRequest();
    auto status = sdk::auth::Sign(*request, signer, "cn-north-1");
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(request->BuildUrl());
    benchmark::DoNotOptimize(request->GetBodyReader());
  }
  // Counts body bytes alone: 10 iterations at Arg 256 report 2560 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SignTunnelRequest)->Arg(256)->Arg(64 << 10);

}  // namespace
