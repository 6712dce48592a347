#include "internal/cmd/upload/upload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "kube/cmdutil/check_err.h"
#include "kube/util/terminal.h"

namespace tavor::cmd::upload {
namespace {

constexpr const char* kSignaturePath = "/pop/v1/kelvo/pelor/assignUploadSignature";

// The reference point of the monotonic reading in the package version ("m=+..."): the start
// of the process, near enough.
const auto kProcessStart = std::chrono::steady_clock::now();

// Closes the file on every path once it is open.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// What a path names when it is neither a file nor a pipe: a device gives no length, and
// reading one may never end (a terminal waits for input, /dev/zero never stops).
std::optional<std::string_view> DeviceKind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return std::nullopt;
}

kube::Error DeviceError(const std::string& path, std::string_view kind) {
  return kube::Error::Format("{} is {}; upload takes a regular file or a pipe", path, kind);
}

// Reads an open pipe (or a file that reports no size, as /proc files do) to its end: its
// length, which the form announces before the first byte, is only known then.
// An empty pipe is most often a producer that failed, so it is refused; an empty regular file
// is what it says.
kube::Result<std::string> ReadWhole(int fd, const std::string& path, std::uint64_t limit,
                                    bool may_be_empty) {
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return kube::Fail(kube::Error::Format("error copying file content: read {}: {}", path,
                                            std::strerror(errno)));
    }
    if (n == 0 && content.empty() && !may_be_empty) {
      return kube::Fail(
          kube::Error::Format("error copying file content: {} yielded no bytes", path));
    }
    if (n == 0) return content;
    if (content.size() + static_cast<std::size_t>(n) > limit) {
      return kube::Fail(kube::Error::Format(
          "error copying file content: {} yields more than {} MiB; a pipe is held in memory to "
          "learn its length, so upload a package this large from a file",
          path, limit / (1024 * 1024)));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A one-line progress indicator, rewritten in place as the upload advances.
class Progress {
 public:
  Progress(std::ostream& out, std::string name) : out_(out), name_(std::move(name)) {}
  ~Progress() {
    if (shown_) out_ << "\n" << std::flush;
  }
  void Update(std::uint64_t sent, std::uint64_t total) {
    int percent = static_cast<int>(sent * 100 / total);
    if (shown_ && percent == percent_) return;
    percent_ = percent;
    shown_ = true;
    out_ << fmt::format("\rUploading {}: {:.1f} / {:.1f} MiB ({}%)", name_, sent / 1048576.0,
                        total / 1048576.0, percent)
         << std::flush;
  }

 private:
  std::ostream& out_;
  std::string name_;
  int percent_ = -1;
  bool shown_ = false;
};

}  // namespace

std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PackageVersion() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  std::string text =
      fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (now.tv_nsec != 0) {
    std::string fraction = fmt::format("{:09d}", now.tv_nsec);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  long offset = local.tm_gmtoff / 60;
  text += fmt::format(" {}{:02d}{:02d} {}", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                      std::labs(offset) % 60, local.tm_zone != nullptr ? local.tm_zone : "");
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - kProcessStart)
                   .count();
  text += fmt::format(" m=+{}.{:09d}", since / 1000000000, since % 1000000000);
  return text;
}

kube::Status UploadOptions::Complete(util::OrbisCloudFactory& factory,
                                     const std::vector<std::string>& args) {
  if (args.empty()) return kube::Fail("no filename specified");
  fileName = args[0];
  accountKey = factory.GetAccountKey();
  call = service::CallWith(KUBE_TRY(service::NewClient(accountKey)));
  return {};
}

kube::Status UploadOptions::Validate() const {
  if (fileName.empty()) return kube::Fail("must specify file path");
  struct stat info {};
  if (stat(fileName.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return kube::Fail(kube::Error::Format("file does not exist: {}", fileName));
    }
  } else if (S_ISDIR(info.st_mode)) {
    // Checked before the grant is asked for: a directory would only fail once its read began.
    return kube::Fail(
        kube::Error::Format("{} is a directory; upload takes a single file", fileName));
  } else if (auto kind = DeviceKind(info.st_mode)) {
    return kube::Fail(DeviceError(fileName, *kind));
  }
  if (access(fileName.c_str(), R_OK) != 0) {
    return kube::Fail(
        kube::Error::Format("error opening file: open {}: {}", fileName, std::strerror(errno)));
  }
  return {};
}

kube::Status UploadOptions::Run() {
  auto signature = KUBE_TRY(AssignUploadSignature());
  KUBE_TRY_STATUS(UploadFile(signature));
  streams_.out << "PackageUrl: " << signature.Url << "/" << signature.Key << "\n";
  return {};
}

kube::Result<UploadSignature> UploadOptions::AssignUploadSignature() {
  auto request = service::NewRequest("POST", kSignaturePath);
  request->GetQueryParams() = {
      {"RegionId", accountKey.region},
      {"PackageVersion", PackageVersion()},
      {"FileName", BaseName(fileName)},
  };
  auto reply = call(*request);
  if (!reply) return kube::Fail(service::FromSDK(reply.error()));
  auto envelope = KUBE_TRY(service::ParseEnvelope(reply->GetHttpContentString()));
  if (!envelope.Success) {
    return kube::Fail(kube::Error::Format("failed to get upload signature: {}, requestId: {}",
                                          envelope.Message, envelope.RequestId));
  }
  const nlohmann::json& data = envelope.Data;
  if (!data.is_object()) return UploadSignature{};
  return UploadSignature{
      Text(data, "Key"),    Text(data, "Signature"),  Text(data, "PELORAccessKeyId"),
      Text(data, "Policy"), Text(data, "BucketName"), Text(data, "Url")};
}

kube::Status UploadOptions::UploadFile(const UploadSignature& signature) {
  FormBody form(RandomBoundary());
  form.AddField("bucketName", signature.BucketName);
  form.AddField("name", BaseName(signature.Key));
  form.AddField("Key", signature.Key);
  form.AddField("packageUrl", signature.Url + "/" + signature.Key);
  form.AddField("policy", signature.Policy);
  form.AddField("pelorAccessKeyId", signature.PELORAccessKeyId);
  form.AddField("signature", signature.Signature);

  File file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) {
    return kube::Fail(
        kube::Error::Format("error opening file: open {}: {}", fileName, std::strerror(errno)));
  }
  struct stat info {};
  if (fstat(file.fd(), &info) != 0) {
    return kube::Fail(kube::Error::Format("error creating form file: {}", std::strerror(errno)));
  }
  // The storage keeps the name as typed, directories included. A regular file is streamed
  // with the length it reports; a pipe, or a file that reports none, is read first.
  if (auto kind = DeviceKind(info.st_mode)) return kube::Fail(DeviceError(fileName, *kind));
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    form.SetFile("file", fileName, file.fd(), static_cast<std::uint64_t>(info.st_size));
  } else {
    form.SetFileContent("file", fileName,
                        KUBE_TRY(ReadWhole(file.fd(), fileName, pipeLimit, S_ISREG(info.st_mode))));
  }

  std::optional<Progress> progress;
  ProgressFunc on_progress;
  if (kube::term::IsTerminal(streams_.err_fd)) {
    progress.emplace(streams_.err, BaseName(fileName));
    on_progress = [&](std::uint64_t sent, std::uint64_t total) { progress->Update(sent, total); };
  }
  auto reply = KUBE_TRY(post(signature.Url, form, on_progress));
  progress.reset();
  // An error answer means the package is not stored: its URL would point at nothing.
  if (reply.status < 200 || reply.status > 299) return kube::Fail(StorageError(reply));
  return {};
}

std::unique_ptr<cli::Command> NewCmdUpload(std::shared_ptr<util::OrbisCloudFactory> factory,
                                           kube::IOStreams streams) {
  auto o = std::make_shared<UploadOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "upload FILENAME";
  cmd->short_text = "Upload code package to PELOR";
  cmd->long_text = "Upload code package to PELOR";
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run());
  };
  return cmd;
}

}  // namespace tavor::cmd::upload
