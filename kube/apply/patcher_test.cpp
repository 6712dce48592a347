/*
 * Runs the patcher against a scripted fake server and a clock that adds up the pauses, then checks
 * the outcome and the requests made. A test scripts replies by method and path, takes a patcher
 * from Fixture, calls Patch and reads Calls, Requests or Slept. Replies for one method and path
 * are used in order and the last one repeats, which is what lets a single script answer a run of
 * retries.
 */
#include "kube/apply/patcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "kube/api/status.h"
#include "kube/cmdtesting/test_factory.h"
#include "kube/cmdutil/apply_annotation.h"

namespace kube::apply {
namespace {

using cmdtesting::Reply;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Path of the one configmap used here; creates go to the same path without the closing /a.
const std::string kPath = "/api/v1/namespaces/demo/configmaps/a";

meta::RESTMapping ConfigMaps() {
  return {{"", "v1", "configmaps"}, {"", "v1", "ConfigMap"}, meta::Scope::kNamespace};
}

// The manifest of configmap "a".
json Manifest(const std::string& value) {
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata", {{"name", "a"}, {"namespace", "demo"}}},
          {"data", {{"k", value}}}};
}

// The new configuration an apply of that manifest sends.
std::string Modified(const std::string& value) {
  return cmdutil::GetModifiedConfiguration(Manifest(value), true);
}

// The live object after an apply of that manifest.
json ConfigMap(const std::string& value) {
  json cm = Manifest(value);
  // The annotation is written before resourceVersion is set, so the recorded configuration has no
  // version in it.
  cmdutil::CreateApplyAnnotation(cm);
  cm["metadata"]["resourceVersion"] = "7";
  return cm;
}

struct Fixture {
  cmdtesting::TestFactory tf;
  std::ostringstream err;

  // OpenapiSchema stays null here, so built-in kinds are patched from the compiled-in schema. The
  // patcher shares the factory's clock, so Slept shows its pauses.
  Patcher NewPatcher(meta::RESTMapping mapping = ConfigMaps()) {
    Patcher p(mapping, tf.Factory()->ClientForMapping(mapping).value());
    p.BackOff = tf.Factory()->Clock();
    return p;
  }
  // Discovery reads are left out of this list, so they do not disturb the expected calls.
  std::vector<std::string> Calls() { return tf.Server().Calls(); }
};

TEST(PatcherTest, UnchangedSendsNothingAndChangedSendsTheStrategicPatch) {
  Fixture f;
  auto p = f.NewPatcher();
  // Recorded, new and live configuration agree, so the patch is {} and Patch hands back the object
  // it was given without a request.
  auto out = p.Patch(ConfigMap("1"), Modified("1"), "cm.yaml", "demo", "a", f.err);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.patch, "{}");
  EXPECT_EQ(out.object, ConfigMap("1"));
  EXPECT_TRUE(f.Calls().empty());

  f.tf.Server().On("PATCH", kPath, Reply::JSON(ConfigMap("2")));
  out = p.Patch(ConfigMap("1"), Modified("2"), "cm.yaml", "demo", "a", f.err);
  ASSERT_FALSE(out.error) << out.error->Message();
  EXPECT_EQ(out.object, ConfigMap("2"));
  // Requests, unlike Calls, keeps headers and discovery reads, so the patch is looked up as the
  // last entry.
  auto requests = f.tf.Server().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header.at("Content-Type").at(0), rest::kStrategicMergePatchType);
  EXPECT_EQ(json::parse(out.patch)["data"], json({{"k", "2"}}));
  EXPECT_EQ(f.err.str(), "");
}

// Six conflicts: the first retry reads again at once, each later one after a second.
TEST(PatcherTest, ConflictsAreRetriedFiveTimesThenReportedWithTheSource) {
  Fixture f;
  f.tf.Server().On("PATCH", kPath, Reply::Status(409, "Conflict", "the object has been modified"));
  f.tf.Server().On("GET", kPath, Reply::JSON(ConfigMap("1")));
  auto p = f.NewPatcher();
  auto out = p.Patch(ConfigMap("1"), Modified("2"), "cm.yaml", "demo", "a", f.err);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Message(), "error when patching \"cm.yaml\": the object has been modified");
  // Adding the source keeps the status readable, so a caller can still tell a conflict from other
  // errors.
  EXPECT_TRUE(api::IsConflict(*out.error));
  auto calls = f.Calls();
  // One first attempt and five retries; a read comes before each retry, hence five GETs.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PATCH " + kPath), 6);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GET " + kPath), 5);
  EXPECT_EQ(f.tf.Clock().Slept(), std::chrono::seconds(4));
}

TEST(PatcherTest, ResourceVersionLocksThePatch) {
  Fixture f;
  f.tf.Server().On("PATCH", kPath, Reply::JSON(ConfigMap("2")));
  auto p = f.NewPatcher();
  p.ResourceVersion = "7";
  auto out = p.Patch(ConfigMap("1"), Modified("2"), "", "demo", "a", f.err);
  ASSERT_FALSE(out.error);
  // The outcome holds the patch as sent, after the version was added to it.
  EXPECT_EQ(json::parse(out.patch)["metadata"]["resourceVersion"], "7");
}

// Force turns an invalid patch into delete, wait and create; the waits go by the clock.
TEST(PatcherTest, ForceReplacesAnObjectThatCannotBePatched) {
  Fixture f;
  f.tf.Server().On("PATCH", kPath, Reply::Status(422, "Invalid", "field is immutable"));
  f.tf.Server().On("DELETE", kPath, Reply::JSON(ConfigMap("1")));
  // The first GET still finds the object and the second does not, so the wait takes one pause of a
  // second.
  f.tf.Server()
      .On("GET", kPath, Reply::JSON(ConfigMap("1")))
      .On("GET", kPath, Reply::NotFound("configmaps", "", "a"));
  f.tf.Server().On("POST", "/api/v1/namespaces/demo/configmaps", Reply::JSON(ConfigMap("2")));
  auto p = f.NewPatcher();
  p.Force = true;
  std::string modified = Modified("2");
  auto out = p.Patch(ConfigMap("1"), modified, "cm.yaml", "demo", "a", f.err);
  ASSERT_FALSE(out.error) << out.error->Message();
  // After a replacement the outcome's patch is the full manifest text, not the rejected patch.
  EXPECT_EQ(out.patch, modified);
  EXPECT_EQ(out.object, ConfigMap("2"));
  EXPECT_THAT(f.Calls(), ElementsAre("PATCH " + kPath, "DELETE " + kPath, "GET " + kPath,
                                     "GET " + kPath, "POST /api/v1/namespaces/demo/configmaps"));
  EXPECT_EQ(f.tf.Clock().Slept(), std::chrono::seconds(1));
  // No grace period unless asked for; background cascading by default; no resource version
  // in the new object.
  auto requests = f.tf.Server().Requests();
  for (const auto& r : requests) {
    if (r.method == "DELETE") {
      // The whole body is compared, so a grace period sent by mistake would show up.
      EXPECT_EQ(json::parse(r.body), json::parse(R"({"kind":"DeleteOptions","apiVersion":"v1",
                               "propagationPolicy":"Background"})"));
    }
    if (r.method == "POST") {
      EXPECT_FALSE(json::parse(r.body)["metadata"].contains("resourceVersion"));
    }
  }
}

TEST(PatcherTest, ForceWaitsNoLongerThanItsTimeoutAndAFailedRereadEndsTheRetries) {
  Fixture f;
  f.tf.Server().On("PATCH", kPath, Reply::Status(422, "Invalid", "field is immutable"));
  f.tf.Server().On("DELETE", kPath, Reply::JSON(ConfigMap("1")));
  // This reply repeats for good, so the object never goes away and the timeout alone can end the
  // wait.
  f.tf.Server().On("GET", kPath, Reply::JSON(ConfigMap("1")));
  auto p = f.NewPatcher();
  p.Force = true;
  p.Timeout = std::chrono::seconds(5);
  auto out = p.Patch(ConfigMap("1"), Modified("2"), "", "demo", "a", f.err);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Message(), "timed out waiting for the condition");
  EXPECT_LE(f.tf.Clock().Slept(), std::chrono::seconds(5));
  auto calls = f.Calls();
  // After a timeout neither the manifest nor the old object is created, as the object is still
  // there.
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       std::string("POST /api/v1/namespaces/demo/configmaps")),
            0);

  Fixture g;
  g.tf.Server().On("PATCH", kPath, Reply::Status(409, "Conflict", "modified"));
  g.tf.Server().On("GET", kPath, Reply::NotFound("configmaps", "", "a"));
  // The replies for DELETE and POST are there to expose a wrong turn. Had Force gone on after the
  // failed read, the create would have failed with 422, and the check for NotFound below would
  // catch it.
  g.tf.Server().On("DELETE", kPath, Reply::JSON(ConfigMap("1")));
  g.tf.Server()
      .On("POST", "/api/v1/namespaces/demo/configmaps", Reply::Status(422, "Invalid", "bad data"))
      .On("POST", "/api/v1/namespaces/demo/configmaps", Reply::JSON(ConfigMap("1")));
  auto q = g.NewPatcher();
  q.Force = true;
  q.Retries = 1;
  // The re-read after the conflict finds nothing: that read error is the answer.
  out = q.Patch(ConfigMap("1"), Modified("2"), "", "demo", "a", g.err);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(api::IsNotFound(*out.error));
}

TEST(PatcherTest, ForceReportsTheCreateErrorAfterARestore) {
  Fixture f;
  f.tf.Server().On("PATCH", kPath, Reply::Status(422, "Invalid", "field is immutable"));
  f.tf.Server().On("DELETE", kPath, Reply::JSON(ConfigMap("1")));
  f.tf.Server().On("GET", kPath, Reply::NotFound("configmaps", "", "a"));
  // The first POST is the create and the second the restore.
  f.tf.Server()
      .On("POST", "/api/v1/namespaces/demo/configmaps", Reply::Status(422, "Invalid", "bad data"))
      .On("POST", "/api/v1/namespaces/demo/configmaps", Reply::JSON(ConfigMap("1")));
  auto p = f.NewPatcher();
  p.Force = true;
  auto out = p.Patch(ConfigMap("1"), Modified("2"), "", "demo", "a", f.err);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Message(), "bad data");
  EXPECT_EQ(out.object, ConfigMap("1"));

  Fixture g;
  g.tf.Server().On("PATCH", kPath, Reply::Status(422, "Invalid", "field is immutable"));
  g.tf.Server().On("DELETE", kPath, Reply::JSON(ConfigMap("1")));
  g.tf.Server().On("GET", kPath, Reply::NotFound("configmaps", "", "a"));
  // With a single reply for POST the restore fails like the create, so both halves of the message
  // say bad data.
  g.tf.Server().On("POST", "/api/v1/namespaces/demo/configmaps",
                   Reply::Status(422, "Invalid", "bad data"));
  auto q = g.NewPatcher();
  q.Force = true;
  out = q.Patch(ConfigMap("1"), Modified("2"), "", "demo", "a", g.err);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Message(),
            "An error occurred force-replacing the existing object with the newly provided "
            "one:\n\nbad data.\n\nAdditionally, an error occurred attempting to restore the "
            "original object:\n\nbad data");
}

// Custom resources take a JSON merge patch, which may not rename the object.
TEST(PatcherTest, CustomResourcesTakeMergePatches) {
  Fixture f;
  meta::RESTMapping widgets{
      {"example.com", "v1", "widgets"}, {"example.com", "v1", "Widget"}, meta::Scope::kNamespace};
  const std::string path = "/apis/example.com/v1/namespaces/demo/widgets/w";
  json live = {{"apiVersion", "example.com/v1"},
               {"kind", "Widget"},
               {"metadata", {{"name", "w"}, {"namespace", "demo"}}},
               {"spec", {{"size", 1}, {"tags", {"a", "b"}}}}};
  cmdutil::CreateApplyAnnotation(live);
  json manifest = live;
  // This drops size and one tag. As the recorded configuration had size, the patch sets it to
  // null, while the tags list is sent whole.
  manifest["spec"] = {{"tags", {"a"}}};
  f.tf.Server().On("PATCH", path, Reply::JSON(manifest));
  auto p = f.NewPatcher(widgets);
  auto out = p.Patch(live, cmdutil::GetModifiedConfiguration(manifest, true), "w.yaml", "demo", "w",
                     f.err);
  ASSERT_FALSE(out.error) << out.error->Message();
  EXPECT_EQ(f.tf.Server().Requests().back().header.at("Content-Type").at(0), rest::kMergePatchType);
  EXPECT_EQ(json::parse(out.patch)["spec"], json::parse(R"({"size":null,"tags":["a"]})"));

  // The name is a precondition of the merge patch, so this fails in computePatch and sends no
  // request.
  manifest["metadata"]["name"] = "w2";
  out = p.Patch(live, cmdutil::GetModifiedConfiguration(manifest, true), "w.yaml", "demo", "w",
                f.err);
  ASSERT_TRUE(out.error);
  EXPECT_THAT(out.error->Message(),
              HasSubstr("error when patching \"w.yaml\": creating patch with:\noriginal:\n"));
  // The current text ends with its own new line and the message adds another, hence the blank
  // line; the second colon comes from Wrap.
  EXPECT_THAT(out.error->Message(),
              HasSubstr("}}\n\nfor:: At least one of apiVersion, kind and name was changed"));
}

}  // namespace
}  // namespace kube::apply
