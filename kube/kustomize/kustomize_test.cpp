#include "kube/kustomize/kustomize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kube/codec/yaml.h"

namespace kube::kustomize {
namespace {

namespace fs = std::filesystem;

fs::path TestData() {
  const char* src = std::getenv("TAVOR_SOURCE_DIR");
  return fs::path(src ? src : ".") / "kube/kustomize/testdata";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every directory under testdata is a kustomization. CASE.yaml beside it holds what a stock
// kubectl printed for it (`kubectl kustomize CASE`, see regen.sh); CASE.err holds the error it
// reported, with $ROOT for the testdata directory. The objects must match one for one, in order.
TEST(KustomizeBuild, MatchesKubectl) {
  const fs::path root = fs::canonical(TestData());
  std::vector<fs::path> cases;
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.is_directory()) cases.push_back(e.path());
  }
  std::sort(cases.begin(), cases.end());
  ASSERT_FALSE(cases.empty());
  for (const auto& dir : cases) {
    const std::string name = dir.filename().string();
    SCOPED_TRACE(name);
    auto out = Build(dir.string());
    fs::path err_file = root / (name + ".err");
    if (fs::exists(err_file)) {
      std::string want = ReadFile(err_file);
      while (!want.empty() && want.back() == '\n') want.pop_back();
      for (size_t pos; (pos = want.find("$ROOT")) != std::string::npos;) {
        want.replace(pos, 5, root.string());
      }
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().Message(), want);
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    auto want = codec::ParseYAMLDocuments(ReadFile(root / (name + ".yaml")));
    ASSERT_TRUE(want.has_value()) << want.error().Message();
    // Compared as printed, so that a difference reads as a YAML diff.
    EXPECT_EQ(ToYAMLStream(out->objects), ToYAMLStream(*want));
  }
}

TEST(KustomizeBuild, AnnouncesDeprecatedFields) {
  auto out = Build((TestData() / "generators").string());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(out->warnings,
            std::vector<std::string>{"# Warning: 'commonLabels' is deprecated. Please use "
                                     "'labels' instead. Run 'kustomize edit fix' to update your "
                                     "Kustomization automatically."});
}

// Remote bases would be fetched from the network; the build refuses them and names the entry.
TEST(KustomizeBuild, RefusesRemoteBases) {
  const fs::path dir = fs::path(testing::TempDir()) / "kustomize-remote";
  fs::create_directories(dir);
  for (const std::string url : {"https://github.com/org/repo//deploy?ref=v1",
                                "github.com/org/repo/deploy", "git@github.com:org/repo.git"}) {
    SCOPED_TRACE(url);
    std::ofstream(dir / "kustomization.yaml") << "resources:\n- " << url << "\n";
    auto out = Build(dir.string());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(),
              "accumulating resources: accumulating resources from '" + url +
                  "': remote resources are not supported: only files and directories on this "
                  "machine can be built");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kube::kustomize
