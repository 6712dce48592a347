/*
 * Tests the upload command from the bytes of its multipart body up to a whole Run, with no
 * network. The form tests pull a body through ReadAll in chosen read sizes and compare it with
 * literal text, and FakeStorage does the same pulling behind PostForm's transport argument. The
 * Run tests go through Attempt, which fills the call and post hooks of UploadOptions, runs the
 * upload inside its constructor and keeps what was queried, posted and printed. Files live in a
 * TempDir, which must outlive the upload that reads them.
 */
#include "internal/cmd/upload/upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace tavor::cmd::upload {
namespace {

namespace fs = std::filesystem;

// Keep one object per directory: the destructor deletes the whole tree under the path it holds.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/upload-test-XXXXXX";
    path_ = mkdtemp(templ);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string file = path_ + "/" + name;
    // Lets a name carry directories, as "dir/app.jar" does.
    fs::create_directories(fs::path(file).parent_path());
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before the path is returned. Binary mode leaves line breaks as given.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads until a call yields 0 bytes, which marks the end. A failed read is recorded as a test
// failure and ends the loop with what was gathered so far. The chunk must be at least 1, and a
// small one makes headers, content and delimiters straddle several reads.
std::string ReadAll(FormBody& body, std::size_t chunk) {
  std::string all;
  std::string buffer(chunk, '\0');
  while (true) {
    auto n = body.Read(buffer.data(), buffer.size());
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    all.append(buffer.data(), *n);
  }
  return all;
}

TEST(FormBody, WritesTheFieldsThenTheFileAndAnnouncesItsLength) {
  TempDir dir;
  // Holds a line break followed by "--b", the beginning of the "--b0undary" delimiter, to show
  // that content passes through unaltered even when it resembles the framing.
  const std::string content = "PK\x03\x04 binary \r\n--b";
  std::string file = dir.Write("app.jar", content);
  // One byte at a time, then a size that fits no part evenly, then more than the whole body in one
  // read.
  for (std::size_t chunk : {1, 7, 1 << 16}) {
    SCOPED_TRACE(chunk);
    int fd = open(file.c_str(), O_RDONLY);
    FormBody form("b0undary");
    form.AddField("Key", "pkgs/app.jar");
    form.AddField("we\"ird", "v");
    form.SetFile("file", "dir/a\"pp.jar", fd, content.size());
    EXPECT_EQ(form.ContentType(), "multipart/form-data; boundary=b0undary");
    std::string body = ReadAll(form, chunk);
    // The descriptor belongs to the test and may be closed only after the last read, since the
    // content is streamed from it.
    close(fd);
    // Quotes in field and file names come out backslash-escaped, while the slash in the file name
    // stays.
    EXPECT_EQ(body,
              "--b0undary\r\n"
              "Content-Disposition: form-data; name=\"Key\"\r\n\r\n"
              "pkgs/app.jar\r\n"
              "--b0undary\r\n"
              "Content-Disposition: form-data; name=\"we\\\"ird\"\r\n\r\n"
              "v\r\n"
              "--b0undary\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"dir/a\\\"pp.jar\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
              "PK\x03\x04 binary \r\n--b\r\n"
              "--b0undary--\r\n");
    // Checked after the body is drained: the length covers the framing as well as the file, and
    // stays the full total rather than what is left to read.
    EXPECT_EQ(form.ContentLength(), body.size());
  }
}

// CR becomes %0D and LF becomes %0A, so each name stays inside its quotes on one header line. The
// "k\r\nX-Injected: 1" name yields "k%0D%0AX-Injected: 1", not a second header.
TEST(FormBody, LineBreaksInNamesCannotAddHeaders) {
  FormBody form("b");
  form.AddField("k\r\nX-Injected: 1", "v");
  form.SetFileContent("file", "a.jar\r\nContent-Type: text/html\r\n\r\n<script>\n", "x");
  std::string body = ReadAll(form, 64);
  EXPECT_EQ(body,
            "--b\r\n"
            "Content-Disposition: form-data; name=\"k%0D%0AX-Injected: 1\"\r\n\r\n"
            "v\r\n"
            "--b\r\n"
            "Content-Disposition: form-data; name=\"file\"; "
            "filename=\"a.jar%0D%0AContent-Type: text/html%0D%0A%0D%0A<script>%0A\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
            "x\r\n"
            "--b--\r\n");
}

// Ten bytes are announced but the file holds three, so the body could never reach its announced
// length.
TEST(FormBody, AFileShorterThanAnnouncedIsAnError) {
  TempDir dir;
  int fd = open(dir.Write("short", "abc").c_str(), O_RDONLY);
  FormBody form(RandomBoundary());
  form.SetFile("file", "short", fd, 10);
  char buffer[64];
  kube::Result<std::size_t> n;
  // Stops on an error or on a normal end. The assertion after it tells them apart, because a quiet
  // end would leave n holding 0.
  while ((n = form.Read(buffer, sizeof buffer)) && *n > 0) {
  }
  close(fd);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Message(), "the file became shorter while it was being uploaded");
}

// Reads a streamed body the way a transport does, then answers or fails.
class FakeStorage : public sdk::http::Transport {
 public:
  sdk::errors::Result<sdk::http::Response> RoundTrip(const sdk::http::Request& request,
                                                     const sdk::http::Options& options) override {
    method = request.method;
    url = request.url;
    headers = request.headers;
    max_reply = options.maxReplyBody;
    if (!options.bodyStream) return sdk::errors::Fail(sdk::errors::Error::New("no body"));
    announced = options.bodyStream->length;
    // Tiny on purpose, so that even a short form takes many reads.
    char buffer[3];
    while (true) {
      auto n = options.bodyStream->read(buffer, sizeof buffer);
      if (!n) return sdk::errors::Fail(n.error());
      if (*n == 0) break;
      body.append(buffer, *n);
    }
    // Consulted only once the body is drained, so a read error from the form wins over this one.
    if (!fail.empty()) return sdk::errors::Fail(sdk::errors::Error::New(fail));
    sdk::http::Response reply;
    reply.statusCode = 204;
    return reply;
  }
  // The body is appended to and never cleared, so a storage used for several posts holds them all;
  // check it after the first.
  std::string method, url, body, fail;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t announced = 0;
  std::size_t max_reply = 0;
};

TEST(PostForm, StreamsTheFormThroughTheTransport) {
  TempDir dir;
  int fd = open(dir.Write("f", "0123456789").c_str(), O_RDONLY);
  FormBody form("B");
  form.AddField("Key", "k");
  form.SetFile("file", "f", fd, 10);
  std::vector<std::uint64_t> progress;
  auto storage = std::make_shared<FakeStorage>();
  // The callback records the bytes still to go, so the last entry must be 0 once the whole body
  // has been reported.
  auto reply = PostForm(
      "https://store.example/b", form,
      [&](std::uint64_t sent, std::uint64_t total) { progress.push_back(total - sent); }, storage);
  close(fd);
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(reply->status, 204);
  EXPECT_EQ(storage->method, "POST");
  EXPECT_EQ(storage->url, "https://store.example/b");
  // The comparison is exact: another header set by PostForm would fail here. The length travels
  // with the body stream instead.
  EXPECT_EQ(storage->headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", "multipart/form-data; boundary=B"}}));
  EXPECT_EQ(storage->announced, storage->body.size());
  EXPECT_TRUE(storage->body.find("\r\n\r\n0123456789\r\n--B--\r\n") != std::string::npos);
  EXPECT_GT(storage->max_reply, 0u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 0u);

  // The file's failure and the network's are told apart.
  fd = open(dir.Write("short", "abc").c_str(), O_RDONLY);
  FormBody shorter("B");
  shorter.SetFile("file", "short", fd, 10);
  auto read_failure = PostForm("https://store.example/b", shorter, nullptr, storage);
  close(fd);
  EXPECT_EQ(read_failure.error().Message(),
            "error copying file content: the file became shorter while it was being uploaded");
  // With a readable body, the same storage now fails after draining it, which must give the
  // "sending request" prefix rather than the "copying file content" one.
  storage->fail = "Post \"https://store.example/b\": EOF";
  FormBody small("B");
  small.SetFileContent("file", "x", "x");
  EXPECT_EQ(PostForm("https://store.example/b", small, nullptr, storage).error().Message(),
            "error sending request: Post \"https://store.example/b\": EOF");
}

TEST(Upload, BoundaryIsSixtyFreshHexDigits) {
  std::string a = RandomBoundary(), b = RandomBoundary();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{60}"))) << a;
  EXPECT_NE(a, b);
}

TEST(Upload, BaseNameAndPackageVersion) {
  // "a/b/" loses its trailing slash first and so gives "b", not an empty name. A backslash is an
  // ordinary character.
  const std::pair<std::string, std::string> names[] = {{"dir/app.jar", "app.jar"},
                                                       {"app.jar", "app.jar"},
                                                       {"a/b/", "b"},
                                                       {"dir\\app.jar", "dir\\app.jar"}};
  for (const auto& [path, want] : names) EXPECT_EQ(BaseName(path), want) << path;
  // The fraction of the second may be missing or have up to nine digits, and the zone name may be
  // empty, but the m=+ part needs exactly nine decimals.
  EXPECT_TRUE(std::regex_match(
      PackageVersion(),
      std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,9})? [+-]\d{4} \S* m=\+\d+\.\d{9})")))
      << PackageVersion();
}

TEST(UploadValidate, RefusesWhatCannotBeUploadedBeforeAnyRequest) {
  TempDir dir;
  std::string file = dir.Write("app.jar", "x");
  struct Case {
    std::string path;
    std::string error;  // empty: valid
  };
  // The "/inside" case uses a regular file as if it were a directory, and must read the same as a
  // missing file.
  const Case cases[] = {
      {file, ""},
      {"", "must specify file path"},
      {dir.path() + "/missing.jar", "file does not exist: " + dir.path() + "/missing.jar"},
      {file + "/inside", "file does not exist: " + file + "/inside"},
      {dir.path(), dir.path() + " is a directory; upload takes a single file"},
  };
  for (const auto& c : cases) {
    kube::TestIOStreams t;
    UploadOptions o(t.streams);
    o.fileName = c.path;
    auto status = o.Validate();
    EXPECT_EQ(status.has_value(), c.error.empty()) << c.path;
    if (!status) {
      EXPECT_EQ(status.error().Message(), c.error);
    }
  }
  {
    kube::TestIOStreams t;
    UploadOptions o(t.streams);
    o.fileName = "/dev/null";
    EXPECT_EQ(o.Validate().error().Message(),
              "/dev/null is a character device; upload takes a regular file or a pipe");
  }
  if (geteuid() != 0) {  // root reads everything
    // Mode 0 leaves the file in place but unreadable, so only an attempt to open it can find the
    // problem. TempDir can still delete it, as removal depends on the directory's permissions.
    chmod(file.c_str(), 0);
    kube::TestIOStreams t;
    UploadOptions o(t.streams);
    o.fileName = file;
    EXPECT_EQ(o.Validate().error().Message(),
              "error opening file: open " + file + ": Permission denied");
  }
}

TEST(UploadComplete, NeedsAFileName) {
  // Hands out a null toolkit factory, so Complete has to reach its error without using one.
  class NoFactory : public util::OrbisCloudFactory {
   public:
    ::tavor::options::AccountKey GetAccountKey() const override { return {}; }
    std::shared_ptr<kube::cmdutil::Factory> NewCmdFactory() override { return nullptr; }
  } f;
  kube::TestIOStreams t;
  UploadOptions o(t.streams);
  EXPECT_EQ(o.Complete(f, {}).error().Message(), "no filename specified");
}

// Goes through the SDK's own Unmarshal, so a grant is parsed from JSON text rather than set field
// by field.
sdk::responses::CommonResponse Reply(const std::string& body) {
  sdk::http::Response http;
  http.statusCode = 200;
  http.body = body;
  sdk::responses::CommonResponse response;
  EXPECT_TRUE(sdk::responses::Unmarshal(response, http, "JSON").has_value());
  return response;
}

// The printed package URL is Url, a slash and Key, hence the ending "bkt/pkgs/app.jar" in the
// tests.
constexpr const char* kGrant =
    R"({"RequestId":"r1","Success":true,"Data":{"Key":"pkgs/app.jar","Signature":"sig","PELORAccessKeyId":"PK","Policy":"pol","BucketName":"bkt","Url":"https://store.example/pelor/bkt"}})";

// An upload of `content` as dir/app.jar whose grant and storage reply are given.
struct Attempt {
  // The order of members matters: o is built from t.streams, so t has to come before it.
  TempDir dir;
  kube::TestIOStreams t;
  UploadOptions o{t.streams};
  sdk::utils::StringMap query;
  std::string posted_url, posted_body, posted_type;
  kube::Status status;

  // `write` makes dir/app.jar (a regular file unless the caller makes something else there).
  Attempt(const std::string& grant, StorageReply storage, const std::string& content = "jar bytes",
          const std::function<void(const std::string&)>& write = nullptr,
          std::uint64_t pipe_limit = std::uint64_t{1} << 30) {
    fs::create_directories(dir.path() + "/dir");
    std::thread writer;
    if (write) {
      // Opening a FIFO for writing blocks until a reader opens it, so this needs its own thread.
      // The loop below waits for the path to appear; otherwise Run could find no file.
      writer = std::thread(write, dir.path() + "/dir/app.jar");
      while (!fs::exists(dir.path() + "/dir/app.jar")) std::this_thread::yield();
    } else {
      dir.Write("dir/app.jar", content);
    }
    // Makes the relative name below resolve. It applies to the whole process and outlasts this
    // object, so other tests should use absolute paths.
    fs::current_path(dir.path());
    o.fileName = "dir/app.jar";
    o.pipeLimit = pipe_limit;
    o.accountKey = {"id", "secret", "", "r9"};
    // The hooks capture this object by reference, so an Attempt must stay where it was built.
    o.call = [&, grant](sdk::requests::CommonRequest& request)
        -> sdk::errors::Result<sdk::responses::CommonResponse> {
      query = request.GetQueryParams();
      EXPECT_EQ(request.PathPattern, "/pop/v1/kelvo/pelor/assignUploadSignature");
      EXPECT_EQ(request.GetMethod(), "POST");
      return Reply(grant);
    };
    o.post = [&, storage](const std::string& url, FormBody& body,
                          const ProgressFunc&) -> kube::Result<StorageReply> {
      posted_url = url;
      posted_type = body.ContentType();
      // Nothing else reads the body here, so this is where the file or pipe content is collected.
      posted_body = ReadAll(body, 5);
      return storage;
    };
    status = o.Run();
    // A thread must be joined before it is destroyed. The join returns only if the upload opened
    // the FIFO, as the writer waits for that.
    if (writer.joinable()) writer.join();
  }
};

// Makes a FIFO at `path` and writes `content` into it once the upload opens it.
std::function<void(const std::string&)> Fifo(std::string content) {
  return [content](const std::string& path) {
    ASSERT_EQ(mkfifo((path + ".tmp").c_str(), 0600), 0);
    // The name Attempt waits for appears only now, when the FIFO is already made.
    fs::rename(path + ".tmp", path);
    int fd = open(path.c_str(), O_WRONLY);
    // The reader may stop early (a limit): a broken pipe is then expected, not a failure.
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t at = 0; at < content.size();) {
      // A write may take only part of what is offered, so the position moves by what was accepted.
      // With SIGPIPE ignored, a reader that has gone shows up as -1 and ends the loop.
      ssize_t n = write(fd, content.data() + at, content.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Closing gives the reader its end of file. Empty content goes straight here, which makes the
    // "empty pipe" case.
    close(fd);
  };
}

TEST(UploadRun, APipeIsSentWholeOrRefusedNeverEmpty) {
  // Larger than a pipe's buffer, so the content only arrives whole if it is read to its end.
  std::string big(300 * 1024, 'z');
  big[0] = 'P';
  {
    Attempt r(kGrant, {204, ""}, "", Fifo(big));
    ASSERT_TRUE(r.status.has_value()) << r.status.error().Message();
    // The boundary is not known in advance, so it is taken from the posted content type.
    std::string boundary = r.posted_type.substr(r.posted_type.find('=') + 1);
    EXPECT_TRUE(r.posted_body.ends_with("application/octet-stream\r\n\r\n" + big + "\r\n--" +
                                        boundary + "--\r\n"));
    EXPECT_EQ(r.t.out.str(), "PackageUrl: https://store.example/pelor/bkt/pkgs/app.jar\n");
  }
  struct Case {
    std::string name, content;
    std::uint64_t limit;
    std::string error;
  };
  // The second case offers 3 MiB against a limit of 2 << 20 bytes, which the message gives as 2
  // MiB.
  const Case refused[] = {
      {"empty pipe", "", 1 << 20, "error copying file content: dir/app.jar yielded no bytes"},
      {"pipe over the limit", std::string(3 << 20, 'x'), 2 << 20,
       "error copying file content: dir/app.jar yields more than 2 MiB; a pipe is held in "
       "memory to learn its length, so upload a package this large from a file"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Attempt r(kGrant, {204, ""}, "", Fifo(c.content), c.limit);
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().Message(), c.error);
    // Still empty only if the post hook was not called: a refused pipe must fail before anything
    // goes to the storage.
    EXPECT_EQ(r.posted_url, "");
    EXPECT_EQ(r.t.out.str(), "");
  }
}

TEST(UploadRun, PostsTheGrantAndTheFileAndPrintsThePackageURL) {
  Attempt r(kGrant, {204, ""});
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Message();
  EXPECT_EQ(r.t.out.str(), "PackageUrl: https://store.example/pelor/bkt/pkgs/app.jar\n");
  // The grant is asked for with the base name, while the file part keeps "dir/app.jar" as typed.
  EXPECT_EQ(r.query.at("FileName"), "app.jar");
  EXPECT_EQ(r.query.at("RegionId"), "r9");
  // Fixes the number of parameters, though only two are checked by value.
  EXPECT_EQ(r.query.size(), 3u);
  EXPECT_EQ(r.posted_url, "https://store.example/pelor/bkt");
  std::string boundary = r.posted_type.substr(r.posted_type.find('=') + 1);
  // The expected text runs on to the next delimiter, so a value with extra characters at its end
  // does not match.
  auto field = [&](const std::string& name, const std::string& value) {
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" +
           boundary;
  };
  // Most form names differ in case from the grant's, such as "policy" for Policy, but "Key" keeps
  // its capital. The order of these fields is not checked.
  for (const auto& expected :
       {field("bucketName", "bkt"), field("name", "app.jar"), field("Key", "pkgs/app.jar"),
        field("packageUrl", "https://store.example/pelor/bkt/pkgs/app.jar"), field("policy", "pol"),
        field("pelorAccessKeyId", "PK"), field("signature", "sig")}) {
    EXPECT_NE(r.posted_body.find(expected), std::string::npos) << expected;
  }
  // Matching at the end of the body also requires the file to be the last part.
  EXPECT_TRUE(r.posted_body.ends_with(
      "name=\"file\"; filename=\"dir/app.jar\"\r\nContent-Type: application/octet-stream\r\n\r\n"
      "jar bytes\r\n--" +
      boundary + "--\r\n"));
}

TEST(UploadRun, FailuresPrintNoPackageURL) {
  struct Case {
    std::string name, grant;
    StorageReply storage;
    std::string message;
  };
  // The storage's reply shapes the message: an XML error gives its code and message, other text is
  // shown without its final line break, and an empty body leaves just the status.
  const Case cases[] = {
      {"grant refused",
       R"({"RequestId":"r7","Message":"quota exceeded","Success":false})",
       {204, ""},
       "failed to get upload signature: quota exceeded, requestId: r7"},
      {"storage refuses",
       kGrant,
       {403,
        "<?xml version=\"1.0\"?>\n<Error><Code>AccessDenied</Code><Message>the policy has "
        "expired</Message><RequestId>x</RequestId></Error>"},
       "object storage refused the upload (HTTP 403): AccessDenied: the policy has expired"},
      {"storage fails without a document",
       kGrant,
       {502, "Bad Gateway\n"},
       "object storage refused the upload (HTTP 502): Bad Gateway"},
      {"storage fails silently", kGrant, {500, ""}, "object storage refused the upload (HTTP 500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attempt r(c.grant, c.storage);
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().Message(), c.message);
    EXPECT_EQ(r.t.out.str(), "");
  }
}

}  // namespace
}  // namespace tavor::cmd::upload
