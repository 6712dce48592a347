#pragma once
// upload: puts a local code package into the service's object storage and prints its package
// URL. The service API grants a pre-signed form upload (URL, key, policy, signature); the file
// then goes to the storage as a multipart form, streamed from disk.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "internal/cmd/service/service.h"
#include "internal/cmd/upload/storage.h"
#include "internal/cmd/util/factory.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::upload {

struct UploadSignature {
  std::string Key;
  std::string Signature;
  std::string PELORAccessKeyId;
  std::string Policy;
  std::string BucketName;
  std::string Url;
};

// The file name the grant is asked for: the part after the last "/" (trailing ones dropped).
std::string BaseName(std::string path);
// The current local time as the package version, e.g.
// "2024-03-05 14:07:09.1234567 +0800 CST m=+0.052000100".
std::string PackageVersion();

class UploadOptions {
 public:
  explicit UploadOptions(kube::IOStreams streams) : streams_(streams) {}

  kube::Status Complete(util::OrbisCloudFactory& factory, const std::vector<std::string>& args);
  kube::Status Validate() const;
  kube::Status Run();

  kube::Result<UploadSignature> AssignUploadSignature();
  kube::Status UploadFile(const UploadSignature& signature);

  std::string fileName;
  // The most a pipe may yield: its content is held in memory until its end gives the length.
  std::uint64_t pipeLimit = std::uint64_t{1} << 30;
  ::tavor::options::AccountKey accountKey;
  // The service call, replaceable in tests.
  service::CallFunc call;
  // The storage POST, replaceable in tests.
  std::function<kube::Result<StorageReply>(const std::string&, FormBody&, const ProgressFunc&)>
      post = [](const std::string& url, FormBody& body, const ProgressFunc& progress) {
        return PostForm(url, body, progress);
      };

 private:
  kube::IOStreams streams_;
};

std::unique_ptr<cli::Command> NewCmdUpload(std::shared_ptr<util::OrbisCloudFactory> factory,
                                           kube::IOStreams streams);

}  // namespace tavor::cmd::upload
