/*
 * Builds a ConfigMap object from files, directories, literals or env files and hands it to
 * RunGenerator. Flag parsing fills a ConfigMapFlags, which the run function passes to
 * createConfigMap. That function gathers the sources into one ConfigMapData, whose add methods
 * check a key before storing it, so the first bad or repeated key ends the run before RunGenerator
 * is reached. The object and the optional hash in its name are made only once all sources are in,
 * since both depend on the full contents.
 */
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cmd/help/help.h"
#include "internal/cmd/create/generator.h"
#include "internal/cmd/create/generators.h"
#include "internal/cmd/create/sources.h"
#include "kube/cmdutil/check_err.h"
#include "kube/codec/json.h"
#include "kube/util/content_hash.h"
#include "kube/util/quote.h"

namespace tavor::cmd::create {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigMapLong = R"(
		Create a config map based on a file, directory, or specified literal value.

		A single config map may package one or more key/value pairs.

		When creating a config map based on a file, the key will default to the basename of the file, and the value will
		default to the file content.  If the basename is an invalid key, you may specify an alternate key.

		When creating a config map based on a directory, each file whose basename is a valid key in the directory will be
		packaged into the config map.  Any directory entries except regular files are ignored (e.g. subdirectories,
		symlinks, devices, pipes, etc).)";

// The five %s placeholders must agree with the count given to help::Wrapper in
// NewCmdCreateConfigMap; change both together.
constexpr const char* kConfigMapExample = R"(
		  # Create a new config map named my-config based on folder bar
		  %s create configmap my-config --from-file=path/to/bar

		  # Create a new config map named my-config with specified keys instead of file basenames on disk
		  %s create configmap my-config --from-file=key1=/path/to/bar/file1.txt --from-file=key2=/path/to/bar/file2.txt

		  # Create a new config map named my-config with key1=config1 and key2=config2
		  %s create configmap my-config --from-literal=key1=config1 --from-literal=key2=config2

		  # Create a new config map named my-config from the key=value pairs in the file
		  %s create configmap my-config --from-file=path/to/bar

		  # Create a new config map named my-config from an env file
		  %s create configmap my-config --from-env-file=path/to/foo.env --from-env-file=path/to/bar.env)";

// The flag set writes into these fields through plain pointers during parsing, so they hold the
// user's values only by the time run is called.
struct ConfigMapFlags {
  std::vector<std::string> file_sources;
  std::vector<std::string> literal_sources;
  std::vector<std::string> env_file_sources;
  bool append_hash = false;
};

// The data and binary data being gathered, keys unique across both.
struct ConfigMapData {
  // The name as the user gave it, without any hash suffix; it appears in the duplicate-key errors
  // and goes into the hash.
  std::string name;
  // Sorted maps make the object and its hash independent of the order of the flags: adding b and
  // then a gives the same result as a and then b.
  std::map<std::string, std::string> data;
  std::map<std::string, std::string> binary;

  // Tests the form of the key first, then looks in both maps, because a key may stand in data or
  // in binary but not in both. It stores nothing, so the caller must insert the key itself after a
  // success.
  kube::Status checkNewKey(const std::string& key) const {
    if (auto errs = ConfigMapKeyErrors(key); !errs.empty()) {
      return kube::Fail(kube::Error::Format("{} is not a valid key name for a ConfigMap: {}",
                                            kube::Quote(key), errs));
    }
    if (data.contains(key)) {
      return kube::Fail(kube::Error::Format(
          "cannot add key {}, another key by that name already exists in Data for ConfigMap {}",
          kube::Quote(key), kube::Quote(name)));
    }
    if (binary.contains(key)) {
      return kube::Fail(kube::Error::Format(
          "cannot add key {}, another key by that name already exists in BinaryData for "
          "ConfigMap {}",
          kube::Quote(key), kube::Quote(name)));
    }
    return {};
  }

  kube::Status addLiteral(const std::string& key, std::string value) {
    KUBE_TRY_STATUS(checkNewKey(key));
    // The assignment would silently replace an older value; the check above is what turns a
    // repeated key into an error.
    data[key] = std::move(value);
    return {};
  }

  // Text files go to data, anything else to binary data.
  kube::Status addFile(const std::string& key, const std::string& path) {
    // Binary mode keeps the bytes exactly as they are on disk, which matters both for the UTF-8
    // test and for the stored value.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return kube::Fail(kube::Error::Format("open {}: {}", path, std::strerror(errno)));
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ValidUTF8(content)) return addLiteral(key, std::move(content));
    // The text path is checked inside addLiteral; this path writes to the map directly and so has
    // to make the check on its own.
    KUBE_TRY_STATUS(checkNewKey(key));
    binary[key] = std::move(content);
    return {};
  }
};

// Words the two common failures in fixed lower-case text, so the message for them does not depend
// on what the system library calls them; other codes keep the library's message.
kube::Status statError(const std::string& path, const std::error_code& ec) {
  std::string reason =
      ec == std::errc::no_such_file_or_directory ? "no such file or directory" : ec.message();
  if (ec == std::errc::permission_denied) reason = "permission denied";
  return kube::Fail(kube::Error::Format("error reading {}: {}", path, reason));
}

// Stops at the first failing source. Entries added before it stay in cm, so a caller must drop cm
// on failure, as createConfigMap does by returning.
kube::Status addFileSources(ConfigMapData& cm, const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    auto [key, path] = KUBE_TRY(ParseFileSource(source));
    std::error_code ec;
    // This follows symbolic links, so a link named on the command line counts as its target,
    // unlike links found while listing a directory below.
    auto status = fs::status(path, ec);
    if (ec) return statError(path, ec);
    // Anything that is not a directory is read as a single file, so a pipe named directly is read,
    // while one inside a listed directory is skipped.
    if (!fs::is_directory(status)) {
      KUBE_TRY_STATUS(cm.addFile(key, path));
      continue;
    }
    // A directory yields one key per file, so a single given key cannot apply: key1=/etc/conf is
    // refused when /etc/conf is a directory, while plain /etc/conf is listed.
    if (source.find('=') != std::string::npos) {
      return kube::Fail(kube::Error::New("cannot give a key name for a directory path"));
    }
    // Go lists a directory sorted by name; only regular files count, symbolic links not.
    std::vector<fs::directory_entry> entries;
    // If the directory cannot be opened, the iterator equals the end iterator, so the loop adds
    // nothing and the error is picked up from ec just after it.
    for (const auto& entry : fs::directory_iterator(path, ec)) entries.push_back(entry);
    if (ec)
      return kube::Fail(kube::Error::Format("error listing files in {}: {}", path, ec.message()));
    // The iteration order of a directory is unspecified; sorting makes the file that is reported
    // first on failure the same from run to run.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename().string() < b.path().filename().string();
    });
    for (const auto& entry : entries) {
      // is_regular_file follows links, so without the is_symlink test a link to a regular file
      // would be packaged too.
      if (!entry.is_symlink() && entry.is_regular_file()) {
        std::string name = entry.path().filename().string();
        // The file name becomes the key and goes through the same check as other keys, so a name
        // that is no valid key fails the whole call. A directory without regular files adds
        // nothing and is no error.
        KUBE_TRY_STATUS(cm.addFile(name, path + "/" + name));
      }
    }
  }
  return {};
}

kube::Status addEnvFileSources(ConfigMapData& cm, const std::vector<std::string>& sources) {
  for (const auto& path : sources) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec) return statError(path, ec);
    if (fs::is_directory(status)) {
      return kube::Fail(kube::Error::New("env config file cannot be a directory"));
    }
    // The lambda returns the status of addLiteral, which lets a bad key reach the caller as an
    // error. As cm is shared by all the env files, a key found in two of them is refused as a
    // duplicate.
    KUBE_TRY_STATUS(AddFromEnvFile(path, [&](std::string key, std::string value) {
      return cm.addLiteral(key, std::move(value));
    }));
  }
  return {};
}

// kubectl hashes the kind, the name and the data (kustomize leaves the name out).
std::string configMapHash(const ConfigMapData& cm) {
  // nlohmann::json sorts object keys, so equal contents encode to equal text. The data field is
  // present even when empty, whereas binaryData appears only when there is some; changing either
  // would change the names already generated.
  nlohmann::json encoded = {{"kind", "ConfigMap"}, {"name", cm.name}, {"data", cm.data}};
  if (!cm.binary.empty()) {
    nlohmann::json binary = nlohmann::json::object();
    // The raw bytes are not valid UTF-8, which a JSON string requires, so they are encoded before
    // they are serialized.
    for (const auto& [k, v] : cm.binary) binary[k] = Base64(v);
    encoded["binaryData"] = binary;
  }
  return kube::ContentHashSuffix(kube::codec::MarshalJSON(encoded));
}

// Turns the flags into the finished object, or returns the first error. Files are added before
// literals, so with --from-file=a=x.txt --from-literal=a=1 the literal is the one reported as a
// duplicate.
kube::Result<Ordered> createConfigMap(const GeneratorOptions& o, const ConfigMapFlags& flags) {
  // After this check either the env files are the only source or there are none of them, so the
  // three steps below never mix the two kinds.
  if (!flags.env_file_sources.empty() &&
      (!flags.file_sources.empty() || !flags.literal_sources.empty())) {
    return kube::Fail(
        kube::Error::New("from-env-file cannot be combined with from-file or from-literal"));
  }
  ConfigMapData cm{o.name, {}, {}};
  KUBE_TRY_STATUS(addFileSources(cm, flags.file_sources));
  for (const auto& literal : flags.literal_sources) {
    auto [key, value] = KUBE_TRY(ParseLiteralSource(literal));
    KUBE_TRY_STATUS(cm.addLiteral(key, std::move(value)));
  }
  KUBE_TRY_STATUS(addEnvFileSources(cm, flags.env_file_sources));
  std::string name = o.name;
  // Only the object's name gets the suffix: a hash of abc on my-config gives my-config-abc. It
  // must come after the last source is added, or the hash would miss data.
  if (flags.append_hash) name += "-" + configMapHash(cm);

  Ordered obj = {{"kind", "ConfigMap"},
                 {"apiVersion", "v1"},
                 {"metadata", NewObjectMeta(name, o.ObjectNamespace())}};
  // An empty map leaves its field out altogether, so a config map without sources has neither data
  // nor binaryData.
  if (!cm.data.empty()) {
    Ordered data = Ordered::object();
    for (const auto& [k, v] : cm.data) data[k] = v;
    obj["data"] = std::move(data);
  }
  if (!cm.binary.empty()) {
    Ordered binary = Ordered::object();
    for (const auto& [k, v] : cm.binary) binary[k] = Base64(v);
    obj["binaryData"] = std::move(binary);
  }
  return obj;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreateConfigMap(std::shared_ptr<kube::cmdutil::Factory> f,
                                                    kube::IOStreams streams) {
  auto flags = std::make_shared<GeneratorFlags>();
  auto cm = std::make_shared<ConfigMapFlags>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use =
      "configmap NAME [--from-file=[key=]source] [--from-literal=key1=value1] "
      "[--dry-run=server|client|none]";
  cmd->disable_flags_in_use_line = true;
  cmd->aliases = {"cm"};
  cmd->short_text = "Create a config map from a local file, directory or literal value";
  cmd->long_text = help::LongDesc(kConfigMapLong);
  cmd->example = help::Examples(help::Wrapper(kConfigMapExample, 5));
  cmd->run = [f, flags, cm, streams](cli::Command& c, const cli::Args& args) {
    auto o = CompleteGenerator(*f, c, args, *flags);
    // CheckErr reports a failure and returns true for it, so o may be dereferenced only past this
    // line.
    if (kube::cmdutil::CheckErr(o)) return;
    if (o->name.empty()) {
      kube::cmdutil::CheckErr(kube::Error::New("name must be specified"));
      return;
    }
    auto obj = createConfigMap(*o, *cm);
    if (kube::cmdutil::CheckErr(obj)) return;
    // Given an error with the message x, this makes "failed to create configmap: x". It travels
    // with the object to RunGenerator; errors from createConfigMap were already reported above
    // without the prefix.
    auto wrap = [](const kube::Error& e) {
      return kube::Error::Format("failed to create configmap: {}", e.Message());
    };
    // The empty group is the core API group, which matches the plain "v1" in the object's
    // apiVersion.
    kube::cmdutil::CheckErr(RunGenerator(
        *f, *flags, *o, Generated{std::move(*obj), {"", "v1", "configmaps"}, true, wrap}, streams));
  };
  auto& fl = cmd->Flags();
  flags->AddFlags(fl);
  fl.StringSliceVar(&cm->file_sources, "from-file", {},
                    "Key file can be specified using its file path, in which case file basename "
                    "will be used as configmap key, or optionally with a key and file path, in "
                    "which case the given key will be used.  Specifying a directory will iterate "
                    "each named file in the directory whose basename is a valid configmap key.");
  fl.StringArrayVar(&cm->literal_sources, "from-literal", {},
                    "Specify a key and literal value to insert in configmap (i.e. "
                    "mykey=somevalue)");
  fl.StringSliceVar(&cm->env_file_sources, "from-env-file", {},
                    "Specify the path to a file to read lines of key=val pairs to create a "
                    "configmap.");
  fl.BoolVar(&cm->append_hash, "append-hash", false, "Append a hash of the configmap to its name.");
  flags->AddFieldManagerFlag(fl);
  // The flag set holds plain pointers into both structs, so they have to live as long as the
  // command does.
  cmd->Retain(flags);
  cmd->Retain(cm);
  return cmd;
}

}  // namespace tavor::cmd::create
