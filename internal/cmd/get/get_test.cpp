#include "internal/cmd/get/get.h"

#include <gtest/gtest.h>

#include "kube/rest/headers.h"

namespace tavor::cmd::get {
namespace {

class FakeLoader : public kube::cmdutil::ClientConfigLoader {
 public:
  kube::Result<kube::cmdutil::RawConfig> RawConfig() override { return kube::cmdutil::RawConfig{}; }
  kube::Result<kube::rest::Config> ClientConfig() override { return kube::Fail("unused"); }
  kube::Result<kube::cmdutil::NamespaceInfo> Namespace() override {
    return kube::cmdutil::NamespaceInfo{.name = "demo", .explicitly_set = true};
  }
};

// Complete reads only the namespace; nothing here may reach a server.
class FakeFactory : public kube::cmdutil::Factory {
 public:
  kube::Result<kube::rest::Config> ToRESTConfig() override { return kube::Fail("unused"); }
  kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>> ToDiscoveryClient() override {
    return kube::Fail("unused");
  }
  kube::Result<std::shared_ptr<kube::meta::RESTMapper>> ToRESTMapper() override {
    return kube::Fail("unused");
  }
  std::shared_ptr<kube::cmdutil::ClientConfigLoader> ToRawKubeConfigLoader() override {
    return std::make_shared<FakeLoader>();
  }
  kube::Result<std::shared_ptr<kube::rest::RESTClient>> RESTClient() override {
    return kube::Fail("unused");
  }
  kube::Result<std::shared_ptr<kube::rest::DynamicClient>> DynamicClient() override {
    return kube::Fail("unused");
  }
  kube::Result<std::shared_ptr<kube::rest::RESTClient>> RESTClientForMapping(
      const kube::meta::RESTMapping&) override {
    return kube::Fail("unused");
  }
  kube::Result<kube::rest::ResourceClient> ClientForMapping(
      const kube::meta::RESTMapping&) override {
    return kube::Fail("unused");
  }
  kube::Result<std::shared_ptr<const kube::discovery::OpenAPIDocument>> OpenAPISchema() override {
    return kube::Fail("unused");
  }
  std::shared_ptr<kube::resource::Builder> NewBuilder() override { return nullptr; }
};

// Parses `flags` into a get command's options and completes them with `args`.
struct Completed {
  std::shared_ptr<GetOptions> options;
  kube::Status status;
  std::string err;
};

Completed CompleteWith(const std::vector<std::string>& flags,
                       const std::vector<std::string>& args = {"pods"}) {
  static kube::TestIOStreams t;
  t.err.str("");
  FakeFactory f;
  auto o = std::make_shared<GetOptions>("tavorctl", t.streams);
  // The flags Complete and Validate read, bound to `o` as NewCmdGet binds them.
  cli::Command bare;
  bare.use = "get";
  auto& fs = bare.Flags();
  o->PrintFlags.AddFlags(fs);
  fs.BoolVar(&o->ServerPrint, "server-print", true, "");
  fs.BoolVar(&o->PrintWithOpenAPICols, "use-openapi-print-columns", false, "");
  fs.StringVar(&o->Subresource, "subresource", "", "");
  fs.BoolVarP(&o->AllNamespaces, "all-namespaces", "A", false, "");
  EXPECT_TRUE(bare.ParseFlags(flags).has_value());
  Completed c{o, o->Complete(f, bare, args), ""};
  c.err = t.err.str();
  return c;
}

TEST(GetOptionsTest, OutputFormatDecidesTablesAndServerPrinting) {
  // format flags -> human-readable printer, server printing
  const std::vector<std::tuple<std::vector<std::string>, bool, bool>> cases = {
      {{}, true, true},
      {{"-o", "wide"}, true, true},
      {{"-o", "yaml"}, false, false},
      {{"-o", "json"}, false, false},
      {{"-o", "jsonpath={.kind}"}, false, false},
      {{"-o", "custom-columns=N:.metadata.name"}, false, false},
      {{"-o", "name"}, false, true},
      {{"--template", "{{.kind}}"}, false, true},
      {{"--server-print=false"}, true, false},
  };
  for (const auto& [flags, human, server] : cases) {
    auto c = CompleteWith(flags);
    ASSERT_TRUE(c.status.has_value()) << c.status.error().Message();
    EXPECT_EQ(c.options->IsHumanReadablePrinter, human) << ::testing::PrintToString(flags);
    EXPECT_EQ(c.options->ServerPrint, server) << ::testing::PrintToString(flags);
  }
}

TEST(GetOptionsTest, TableRequestsAskForTablesAndObjectsWhenSorting) {
  const std::string table =
      "application/json;as=Table;v=v1;g=meta.k8s.io,application/"
      "json;as=Table;v=v1beta1;g=meta.k8s.io,"
      "application/json";
  auto client = std::make_shared<kube::rest::RESTClient>(kube::rest::URL{}, nullptr,
                                                         kube::rest::ContentConfig{}, "", nullptr);
  // flags -> Accept header (empty: none set), query
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
      {{}, table, ""},
      {{"--sort-by=.metadata.name"}, table, "includeObject=Object"},
      {{"-o", "yaml", "--sort-by=.metadata.name"}, "", ""},
      {{"--server-print=false"}, "", ""},
  };
  for (const auto& [flags, accept, query] : cases) {
    auto c = CompleteWith(flags);
    ASSERT_TRUE(c.status.has_value());
    kube::rest::Request req = client->Get();
    req.Resource("pods");
    c.options->transformRequests(req);
    auto built = req.Build();
    const std::string got = kube::rest::HeaderGet(built.header, "Accept");
    if (accept.empty()) {
      EXPECT_NE(got, table) << ::testing::PrintToString(flags);
    } else {
      EXPECT_EQ(got, accept) << ::testing::PrintToString(flags);
    }
    EXPECT_EQ(built.url.String().find("includeObject=Object") != std::string::npos, !query.empty())
        << ::testing::PrintToString(flags);
  }
}

TEST(GetOptionsTest, MissingResourceTypeExplainsAndFails) {
  auto c = CompleteWith({}, {});
  ASSERT_FALSE(c.status.has_value());
  EXPECT_EQ(c.err,
            "You must specify the type of resource to get. Use \"tavorctl api-resources\" for a "
            "complete list of "
            "supported resources.\n\n");
  EXPECT_EQ(c.status.error().Message(),
            "Required resource not specified.\nSee 'get -h' for help and examples");
}

TEST(GetOptionsTest, OpenAPIColumnsWarnWhenServerPrints) {
  EXPECT_EQ(CompleteWith({"--use-openapi-print-columns"}).err,
            "warning: --use-openapi-print-columns requested, --server-print will be ignored\n");
  EXPECT_EQ(CompleteWith({"--use-openapi-print-columns", "--server-print=false"}).err, "");
}

TEST(GetOptionsTest, ValidateRejectsLabelsOutsideTablesAndUnknownSubresources) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--show-labels"}, ""},
      {{"--show-labels", "-o", "wide"}, ""},
      {{"--show-labels", "-o", "json"}, "--show-labels option cannot be used with json printer"},
      {{"--show-labels", "-o", "jsonpath={.kind}"},
       "--show-labels option cannot be used with jsonpath={.kind} printer"},
      {{"--subresource=status"}, ""},
      {{"--subresource=scale"}, ""},
      {{"--subresource=log"}, "invalid subresource value: \"log\". Must be one of [status scale]"},
  };
  for (const auto& [flags, want] : cases) {
    auto c = CompleteWith(flags);
    auto st = c.options->Validate();
    EXPECT_EQ(st ? "" : st.error().Message(), want) << ::testing::PrintToString(flags);
  }
}

}  // namespace
}  // namespace tavor::cmd::get
