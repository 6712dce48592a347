#pragma once
// The `api-resources` command: lists the resource kinds the cluster serves, as discovery
// reports them (one preferred version per group), filtered by group, scope and verbs, sorted,
// and printed as an aligned table, a wide table with the verbs, or bare resource names.
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/discovery/types.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::apiresources {

// The flag values of one run.
struct APIResourceOptions {
  std::string Output;
  std::string SortBy;
  std::string APIGroup;
  bool Namespaced = true;
  std::vector<std::string> Verbs;
  bool NoHeaders = false;
  bool Cached = false;
  kube::IOStreams IOStreams;

  explicit APIResourceOptions(kube::IOStreams streams) : IOStreams(streams) {}
};

// One discovered resource with the group version it was listed under.
struct groupResource {
  std::string APIGroup;         // "" for the core group
  std::string APIGroupVersion;  // "apps/v1", or "v1" for the core group
  kube::discovery::APIResource APIResource;
};

// Orders resources for printing: by kind for "kind", by name for "name", by group otherwise;
// ties (and everything within one group) by resource name, comparing bytes.
struct sortableResource {
  std::vector<groupResource> resources;
  std::string sortBy;

  size_t Len() const { return resources.size(); }
  void Swap(size_t i, size_t j) { std::swap(resources[i], resources[j]); }
  bool Less(size_t i, size_t j) const;
  // A stable sort by Less.
  void Sort();
};

std::unique_ptr<cli::Command> NewCmdAPIResources(std::shared_ptr<kube::cmdutil::Factory> factory,
                                                 kube::IOStreams streams);

// Reads discovery, filters, sorts and prints. The discovery error of groups that could not be
// read comes back after everything that could be read was printed.
kube::Status RunAPIResources(const APIResourceOptions& o, cli::Command& cmd,
                             kube::cmdutil::Factory& factory);

// The header line: the column names separated by tabs ("VERBS" too for wide output).
kube::Status printContextHeaders(std::ostream& out, const std::string& output);

}  // namespace tavor::cmd::apiresources
