/*
 * Checks command-line parsing end to end: each parsing test registers flags, hands a list of
 * arguments to Parse, then looks at the bound variables, the leftover positional arguments or the
 * exact error text. Most tests build a Fixture, whose fields are the variables the flags write to,
 * so a fresh one is needed wherever values from an earlier Parse would disturb the result.
 * Normalisation, deprecation output and tolerance of unknown flags are switched on after
 * registration and before Parse. The last test skips flag sets and calls the number, float and CSV
 * helpers directly.
 */
#include "cli/flag.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

// A flag set with one flag of each kind, as commands register them.
struct Fixture {
  // The flag set is given the addresses of these fields, so a Fixture has to stay where it was
  // built: a copy's flags would still point at the first object.
  bool all = false, watch = false;
  std::string ns, output, dry_run = "none";
  int replicas = 0;
  int64_t chunk = 500;
  float qps = 0;
  kube::Duration timeout;
  std::vector<std::string> files, env;
  std::map<std::string, std::string> labels;
  FlagSet fs{"test"};

  Fixture() {
    fs.BoolVarP(&all, "all-namespaces", "A", false, "all");
    fs.BoolVarP(&watch, "watch", "w", false, "watch");
    fs.StringVarP(&ns, "namespace", "n", "", "namespace");
    fs.StringVarP(&output, "output", "o", "", "output");
    // With this set, a bare --dry-run stores "unchanged" and leaves the next argument alone, so a
    // real value has to be joined with "=".
    fs.StringVar(&dry_run, "dry-run", "none", "dry run").NoOptDefVal("unchanged");
    fs.IntVar(&replicas, "replicas", 0, "replicas");
    fs.Int64Var(&chunk, "chunk-size", 500, "chunk");
    fs.Float32Var(&qps, "qps", 0, "qps");
    fs.DurationVar(&timeout, "timeout", kube::Duration(0), "timeout");
    // The next three kinds differ in how one use is split: the slice reads its value as CSV, the
    // array keeps it whole, and the map reads key=value pairs.
    fs.StringSliceVarP(&files, "filename", "f", {}, "files");
    fs.StringArrayVarP(&env, "env", "e", {}, "env");
    fs.StringToStringVar(&labels, "labels", {}, "labels");
  }
};

TEST(FlagSetTest, ParsesEveryFlagForm) {
  struct Case {
    std::vector<std::string> args;
    std::string ns;
    bool all, watch;
    std::vector<std::string> positional;
  };
  // In a shorthand cluster the boolean letters take no value, and the first letter that needs one
  // takes the rest: "-Awndemo" sets A and w, then gives "demo" to n. A lone "-" is positional, and
  // "--" ends flag parsing, except right after "-n", where it is simply the value.
  const std::vector<Case> cases = {
      {{"--namespace=demo"}, "demo", false, false, {}},
      {{"--namespace", "demo"}, "demo", false, false, {}},
      {{"-n", "demo"}, "demo", false, false, {}},
      {{"-ndemo"}, "demo", false, false, {}},
      {{"-n=demo"}, "demo", false, false, {}},
      {{"-Aw"}, "", true, true, {}},
      {{"-Awn", "demo"}, "demo", true, true, {}},
      {{"-Awndemo"}, "demo", true, true, {}},
      {{"pods", "-n", "demo", "web", "--watch"}, "demo", false, true, {"pods", "web"}},
      {{"--all-namespaces=false", "x"}, "", false, false, {"x"}},
      {{"-", "--", "-n", "x"}, "", false, false, {"-", "-n", "x"}},
      {{"-n", "--", "pod"}, "--", false, false, {"pod"}},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so a switch set by one row can't leak into the next.
    Fixture f;
    auto st = f.fs.Parse(c.args);
    ASSERT_TRUE(st) << testing::PrintToString(c.args) << ": " << st.error().Message();
    EXPECT_EQ(f.ns, c.ns) << testing::PrintToString(c.args);
    EXPECT_EQ(f.all, c.all) << testing::PrintToString(c.args);
    EXPECT_EQ(f.watch, c.watch) << testing::PrintToString(c.args);
    EXPECT_EQ(f.fs.Args(), c.positional) << testing::PrintToString(c.args);
  }
}

TEST(FlagSetTest, RecordsWhereTheDashWas) {
  Fixture f;
  // Only "exec" and "pod" count as before the dash, since "-n x" is consumed as a flag. After it
  // "-c" is kept as text, though no such shorthand is registered.
  ASSERT_TRUE(f.fs.Parse({"exec", "pod", "-n", "x", "--", "sh", "-c", "ls"}));
  EXPECT_EQ(f.fs.ArgsLenAtDash(), 2);
  EXPECT_EQ(f.fs.Args(), (std::vector<std::string>{"exec", "pod", "sh", "-c", "ls"}));
  Fixture g;
  ASSERT_TRUE(g.fs.Parse({"a"}));
  // -1 stands for "no dash given", which keeps it apart from 0, a dash with no positional
  // arguments before it.
  EXPECT_EQ(g.fs.ArgsLenAtDash(), -1);
}

TEST(FlagSetTest, TypedValuesAndChanged) {
  Fixture f;
  // "-7" follows its flag as a separate argument and is still taken as the value, not as a
  // shorthand. Repeated uses of the list and map flags add up.
  ASSERT_TRUE(f.fs.Parse({"--replicas=0x10", "--chunk-size", "-7", "--qps=2.5", "--timeout=1h30m",
                          "-f", "a,\"b,c\"", "--filename=d", "-e", "A=1,B=2", "-e", "C=3",
                          "--labels", "x=1,y=2", "--labels=z=3"}));
  EXPECT_EQ(f.replicas, 16);
  EXPECT_EQ(f.chunk, -7);
  EXPECT_FLOAT_EQ(f.qps, 2.5f);
  EXPECT_EQ(f.timeout.String(), "1h30m0s");
  // The quotes protect the comma, so the first use yields two entries, "a" and "b,c", and the
  // second adds "d".
  EXPECT_EQ(f.files, (std::vector<std::string>{"a", "b,c", "d"}));
  // Same comma, no split: "A=1,B=2" stays one entry.
  EXPECT_EQ(f.env, (std::vector<std::string>{"A=1,B=2", "C=3"}));
  EXPECT_EQ(f.labels, (std::map<std::string, std::string>{{"x", "1"}, {"y", "2"}, {"z", "3"}}));
  EXPECT_TRUE(f.fs.Changed("replicas"));
  EXPECT_FALSE(f.fs.Changed("namespace"));
  // The printed form quotes an entry again when it holds a comma, so "b,c" can't be mistaken for
  // two entries.
  EXPECT_EQ(f.fs.Lookup("filename")->value->String(), "[a,\"b,c\",d]");
  EXPECT_EQ(*f.fs.GetStringSlice("filename"), (std::vector<std::string>{"a", "b,c", "d"}));
}

TEST(FlagSetTest, SliceDefaultIsReplacedByFirstUse) {
  std::vector<std::string> cols;
  FlagSet fs;
  fs.StringSliceVar(&cols, "columns", {"NAME", "AGE"}, "");
  EXPECT_EQ(fs.Lookup("columns")->def_value, "[NAME,AGE]");
  // The first use drops NAME and AGE and the second appends; otherwise the result would be four
  // columns, or only Y.
  ASSERT_TRUE(fs.Parse({"--columns=X", "--columns=Y"}));
  EXPECT_EQ(cols, (std::vector<std::string>{"X", "Y"}));
}

TEST(FlagSetTest, NoOptDefValIsUsedOnlyWithoutAValue) {
  Fixture a;
  ASSERT_TRUE(a.fs.Parse({"--dry-run", "server"}));
  EXPECT_EQ(a.dry_run, "unchanged");
  EXPECT_EQ(a.fs.Args(), (std::vector<std::string>{"server"}));
  Fixture b;
  ASSERT_TRUE(b.fs.Parse({"--dry-run=server"}));
  EXPECT_EQ(b.dry_run, "server");
}

TEST(FlagSetTest, ErrorTextsMatchGoFlagParsing) {
  // Each row pairs the arguments with the full message. For "-Ax" the text quotes "-x", what is
  // left of the cluster once A is consumed. 3000000000 is a valid 64-bit number but exceeds
  // 2147483647, so the int flag reports it as out of range.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-Ax"}, "unknown shorthand flag: 'x' in -x"},
      {{"--namespace"}, "flag needs an argument: --namespace"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--replicas", "abc"},
       "invalid argument \"abc\" for \"--replicas\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"--replicas=1.5"},
       "invalid argument \"1.5\" for \"--replicas\" flag: strconv.ParseInt: parsing \"1.5\": "
       "invalid syntax"},
      {{"--chunk-size=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--chunk-size\" flag: strconv.ParseInt: "
       "parsing "
       "\"99999999999999999999\": value out of range"},
      {{"--replicas=3000000000"},
       "invalid argument \"3000000000\" for \"--replicas\" flag: strconv.ParseInt: parsing "
       "\"3000000000\": value out "
       "of range"},
      {{"-w=abc"},
       "invalid argument \"abc\" for \"-w, --watch\" flag: strconv.ParseBool: parsing \"abc\": "
       "invalid syntax"},
      {{"--qps=x"},
       "invalid argument \"x\" for \"--qps\" flag: strconv.ParseFloat: parsing \"x\": invalid "
       "syntax"},
      {{"--timeout=5"},
       "invalid argument \"5\" for \"--timeout\" flag: time: missing unit in duration \"5\""},
      {{"--timeout=5x"},
       "invalid argument \"5x\" for \"--timeout\" flag: time: unknown unit \"x\" in duration "
       "\"5x\""},
      {{"--labels=a"},
       "invalid argument \"a\" for \"--labels\" flag: a must be formatted as key=value"},
  };
  for (const auto& [args, message] : cases) {
    // A failed Parse may already have set some flags, so every row starts from a new set.
    Fixture f;
    auto st = f.fs.Parse(args);
    ASSERT_FALSE(st) << testing::PrintToString(args);
    EXPECT_EQ(st.error().Message(), message);
  }
}

TEST(FlagSetTest, HelpIsReportedWhenNotRegistered) {
  // Neither spelling is registered in Fixture, yet the error must be recognisable as a help
  // request and not as an unknown flag.
  for (const auto& arg : {"--help", "-h"}) {
    Fixture f;
    auto st = f.fs.Parse({arg});
    ASSERT_FALSE(st);
    EXPECT_TRUE(IsHelpRequested(st.error())) << arg;
  }
}

TEST(FlagSetTest, NormalisationMapsUnderscoresBothWays) {
  Fixture f;
  std::vector<std::string> warned;
  // Installed after Fixture has registered its flags, so names that already exist must keep
  // resolving under the new rule.
  f.fs.SetNormalizeFunc(WarnWordSepNormalize([&](std::string_view from, std::string_view to) {
    warned.push_back(std::string(from) + "->" + std::string(to));
  }));
  std::string key;
  f.fs.StringVar(&key, "access_key_id", "", "");  // registered with an underscore: reported
  EXPECT_NE(f.fs.Lookup("access-key-id"), nullptr);
  EXPECT_EQ(f.fs.Lookup("access-key-id")->name, "access-key-id");
  // Both names are typed with underscores; one flag was registered with dashes, the other with
  // underscores, and both are stored under the dashed name.
  ASSERT_TRUE(f.fs.Parse({"--all_namespaces", "--access_key_id=K"}));
  EXPECT_TRUE(f.all);
  EXPECT_EQ(key, "K");
  EXPECT_FALSE(warned.empty());

  Fixture silent;
  silent.fs.SetNormalizeFunc(WordSepNormalize);
  ASSERT_TRUE(silent.fs.Parse({"--chunk_size=3"}));
  EXPECT_EQ(silent.chunk, 3);
}

TEST(FlagSetTest, DeprecatedFlagsWarnWhenUsed) {
  Fixture f;
  std::ostringstream out;
  f.fs.SetOutput(&out);
  ASSERT_TRUE(f.fs.MarkDeprecated("qps", "use --rate instead"));
  ASSERT_TRUE(f.fs.MarkShorthandDeprecated("namespace", "use --namespace"));
  // Warnings go to the stream given to SetOutput, in the order the flags were used. Parsing still
  // succeeds.
  ASSERT_TRUE(f.fs.Parse({"--qps=1", "-n", "x"}));
  EXPECT_EQ(out.str(),
            "Flag --qps has been deprecated, use --rate instead\n"
            "Flag shorthand -n has been deprecated, use --namespace\n");
  EXPECT_TRUE(f.fs.Lookup("qps")->hidden);
}

TEST(FlagSetTest, IgnoresUnknownFlagsWhenAsked) {
  Fixture f;
  f.fs.SetIgnoreUnknownFlags(true);
  // "value" is dropped along with --unknown, being taken for its argument, while "-x" takes
  // nothing because a flag follows it. Known flags after them still work, so ns is set and only
  // "pods" remains.
  ASSERT_TRUE(f.fs.Parse({"--unknown", "value", "pods", "-x", "--other=1", "-n", "ns"}));
  EXPECT_EQ(f.ns, "ns");
  EXPECT_EQ(f.fs.Args(), (std::vector<std::string>{"pods"}));
}

TEST(ValueTest, GoNumberAndCsvParsing) {
  // The prefix picks the base: "0o17" and the bare leading zero in "017" are both octal, 1*8+7 =
  // 15.
  EXPECT_EQ(*ParseInt("0o17", 64), 15);
  EXPECT_EQ(*ParseInt("017", 64), 15);
  EXPECT_EQ(*ParseInt("0b101", 64), 5);
  EXPECT_FALSE(ParseInt("1_000", 64));  // underscores need a base prefix
  EXPECT_EQ(*ParseInt("0x1_0", 64), 16);
  // The lowest 64-bit value has no positive counterpart, so it must parse while the same digits
  // without the sign overflow.
  EXPECT_EQ(*ParseInt("-9223372036854775808", 64), INT64_MIN);
  EXPECT_FALSE(ParseInt("9223372036854775808", 64));
  EXPECT_EQ(FormatFloat32(50.0f), "50");
  EXPECT_EQ(FormatFloat32(0.5f), "0.5");
  EXPECT_EQ(FormatFloat32(1e21f), "1e+21");
  // Inside a quoted field a doubled quote stands for one quote character.
  EXPECT_EQ(*ReadCSV("a,\"b \"\"q\"\"\",c"), (std::vector<std::string>{"a", "b \"q\"", "c"}));
  EXPECT_EQ(*ReadCSV("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  // A quote in the middle of an unquoted field is an error, not text.
  EXPECT_FALSE(ReadCSV("a\"b"));
}

}  // namespace
}  // namespace cli
