/*
 * Answers discovery questions from JSON files on disk and falls back to the wrapped client when a
 * file is absent, too old or cannot be parsed. Lookups go through ReadCached, and what the server
 * returns is stored through WriteCached for later runs. Groups and the OpenAPI document are also
 * held in memory, while resource lists are looked up on disk at each call. mutex_ guards those
 * memos, the flags and our_files_; it is released before a file is written or the server is asked.
 */
#include "kube/discovery/cached_discovery.h"

#include "kube/codec/json.h"
#include "kube/discovery/fs_util.h"
#include "kube/util/log.h"

namespace kube::discovery {

CachedDiscoveryClient::CachedDiscoveryClient(std::shared_ptr<DiscoveryClient> delegate,
                                             std::filesystem::path cache_dir,
                                             std::chrono::seconds ttl)
    : delegate_(std::move(delegate)), dir_(std::move(cache_dir)), ttl_(ttl) {}

Result<std::shared_ptr<CachedDiscoveryClient>> CachedDiscoveryClient::New(
    const rest::Config& config, const std::string& discovery_dir, const std::string& http_cache_dir,
    std::chrono::seconds ttl) {
  auto delegate = KUBE_TRY(DiscoveryClient::New(config, http_cache_dir));
  return std::make_shared<CachedDiscoveryClient>(std::move(delegate), discovery_dir, ttl);
}

std::filesystem::path CachedDiscoveryClient::GroupsFile() const {
  return dir_ / "servergroups.json";
}

std::filesystem::path CachedDiscoveryClient::ResourcesFile(const std::string& group_version) const {
  return dir_ / group_version / "serverresources.json";
}

std::filesystem::path CachedDiscoveryClient::OpenAPIFile() const {
  return dir_ / "openapi" / "v2.json";
}

// Takes mutex_, which is not recursive, so a caller must not hold it. An empty dir_ turns the disk
// cache off, both here and in WriteCached.
std::optional<std::string> CachedDiscoveryClient::ReadCached(const std::filesystem::path& path) {
  if (dir_.empty()) return std::nullopt;
  std::error_code ec;
  auto written = std::filesystem::last_write_time(path, ec);
  // A missing file is reported through ec instead of an exception and counts as a miss.
  if (ec) return std::nullopt;
  if (std::filesystem::file_time_type::clock::now() - written > ttl_) return std::nullopt;
  std::lock_guard lock(mutex_);
  bool ours = our_files_.contains(path);
  // After Invalidate, older files stay on disk but are passed over until this client has rewritten
  // them.
  if (invalidated_ && !ours) return std::nullopt;
  auto text = ReadFile(path);
  // A file this client wrote holds an answer the server gave in this process, so reading it back
  // leaves fresh_ as it is.
  if (text && !ours) fresh_ = false;
  return text;
}

void CachedDiscoveryClient::WriteCached(const std::filesystem::path& path,
                                        const std::string& content) {
  if (dir_.empty()) return;
  auto written = WriteFileAtomic(path, content);
  if (!written) {
    // The caller already holds the server's answer, so a failed write is only logged, and the path
    // stays out of our_files_.
    if (kube::log::V(3))
      kube::log::Info("skipped caching discovery info: " + written.error().Message());
    return;
  }
  std::lock_guard lock(mutex_);
  our_files_.insert(path);
}

Result<APIGroupList> CachedDiscoveryClient::ServerGroups() {
  {
    std::lock_guard lock(mutex_);
    if (groups_) return *groups_;
  }
  if (auto text = ReadCached(GroupsFile())) {
    // With exceptions turned off, damaged text yields a discarded value; when FromJSON refuses it,
    // the server is asked instead.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (auto groups = APIGroupList::FromJSON(parsed)) {
      std::lock_guard lock(mutex_);
      groups_ = *groups;
      return *groups;
    }
  }
  auto groups = KUBE_TRY(delegate_->ServerGroups());
  WriteCached(GroupsFile(), codec::MarshalJSON(groups.ToJSON()));
  std::lock_guard lock(mutex_);
  groups_ = groups;
  return groups;
}

Result<APIResourceList> CachedDiscoveryClient::ServerResourcesForGroupVersion(
    const std::string& group_version) {
  if (auto text = ReadCached(ResourcesFile(group_version))) {
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (auto list = APIResourceList::FromJSON(parsed)) return list;
  }
  auto list = KUBE_TRY(delegate_->ServerResourcesForGroupVersion(group_version));
  WriteCached(ResourcesFile(group_version), codec::MarshalJSON(list.ToJSON()));
  return list;
}

Result<GroupsAndResources> CachedDiscoveryClient::Resources(bool preferred_only) {
  GroupsAndResources out;
  out.groups = KUBE_TRY(ServerGroups());
  std::vector<std::string> wanted;
  if (preferred_only) {
    for (const auto& g : out.groups.groups) wanted.push_back(g.preferred_version.group_version);
  } else {
    wanted = AllGroupVersions(out.groups);
  }
  // One slot per wanted group version keeps the output in that order, whichever mix of disk and
  // server fills it.
  std::vector<std::optional<APIResourceList>> lists(wanted.size());
  std::vector<std::string> missing;
  std::vector<size_t> missing_index;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (auto text = ReadCached(ResourcesFile(wanted[i]))) {
      auto parsed = nlohmann::json::parse(*text, nullptr, false);
      if (auto list = APIResourceList::FromJSON(parsed)) {
        lists[i] = std::move(*list);
        continue;
      }
    }
    missing.push_back(wanted[i]);
    missing_index.push_back(i);
  }
  auto failed = std::make_shared<GroupDiscoveryFailedError>();
  if (!missing.empty()) {
    auto fetched = delegate_->FetchResourceLists(missing);
    for (size_t k = 0; k < fetched.size(); ++k) {
      auto& [gv, list] = fetched[k];
      if (!list) {
        failed->groups.emplace_back(gv, list.error());
        continue;
      }
      WriteCached(ResourcesFile(gv), codec::MarshalJSON(list->ToJSON()));
      // fetched[k] answers missing[k], so missing_index leads back to the right slot. If only the
      // third of three lists was missing, k = 0 maps to slot 2.
      lists[missing_index[k]] = std::move(*list);
    }
  }
  for (auto& l : lists) {
    if (!l) continue;
    if (preferred_only) DropSubresources(*l);
    out.resources.push_back(std::move(*l));
  }
  if (!failed->groups.empty()) out.error = Error(failed);
  return out;
}

Result<GroupsAndResources> CachedDiscoveryClient::ServerGroupsAndResources() {
  return Resources(false);
}
Result<GroupsAndResources> CachedDiscoveryClient::ServerPreferredResources() {
  return Resources(true);
}

Result<std::shared_ptr<const OpenAPIDocument>> CachedDiscoveryClient::OpenAPISchema() {
  {
    std::lock_guard lock(mutex_);
    if (openapi_) return openapi_;
  }
  std::shared_ptr<const OpenAPIDocument> doc;
  if (auto text = ReadCached(OpenAPIFile())) {
    if (auto parsed = OpenAPIDocument::Parse(*text)) doc = *parsed;
  }
  if (!doc) {
    auto text = KUBE_TRY(delegate_->OpenAPISchemaText());
    // Parsing comes before writing, so text that does not parse is returned as an error and never
    // reaches the disk.
    doc = KUBE_TRY(OpenAPIDocument::Parse(text));
    WriteCached(OpenAPIFile(), text);
  }
  std::lock_guard lock(mutex_);
  openapi_ = doc;
  return doc;
}

void CachedDiscoveryClient::Invalidate() {
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    fresh_ = true;
    groups_.reset();
    openapi_.reset();
    // Files written before this point are no longer ours, so they too are ignored until they are
    // written again.
    our_files_.clear();
  }
  // The delegate has its own memos and would otherwise repeat its old answers.
  delegate_->Invalidate();
}

bool CachedDiscoveryClient::Fresh() const {
  std::lock_guard lock(mutex_);
  return fresh_;
}

}  // namespace kube::discovery
