/*
 * Drives the template engine through its public calls, Parse, SetMissingKey and Execute, and
 * compares printed text and error messages character by character. Most tests are tables: a row
 * gives a template, the text it must print and the error it must end with, and one helper runs the
 * row under a chosen missing-key mode. Those rows share one parsed object that is built on first
 * use and then only read, so an edit to it changes the expected text of many rows. The printf flag
 * table and the null, float and recursion tests bring their own small inputs and call the engine
 * directly.
 */
#include "kube/gotemplate/template.h"

#include <gtest/gtest.h>

#include "kube/codec/yaml.h"

namespace kube::gotemplate {
namespace {

using nlohmann::json;

// Parsed once, on the first call, and kept in a function-local static, so each later caller gets a
// reference to the same constant object. The text has to stay valid YAML, because the parse result
// is dereferenced on the spot. Whole-object rows such as {{.}}, {{$}} and {{.elems}} print
// everything below, so adding or renaming a key here means updating those expected strings too.
const json& Data() {
  // The odd values each serve some row. The label app.kubernetes.io/name contains a slash, so it
  // can't be written as a field and must be fetched with index. The null under nothing separates a
  // key that is present but nil from a key that is absent. The image <busybox>& shows that plain
  // output isn't HTML-escaped, and big prints as 1.0000005e+06. Element c has no spec, so a nested
  // range over .spec.containers adds nothing for it. The foo label is written first here but
  // ranges second, since maps go in key order.
  static const json data = *codec::ParseYAML(R"(apiVersion: v1
kind: Thing
metadata:
  name: t
  labels:
    foo: bar
    app.kubernetes.io/name: web
elems:
- metadata: {name: a}
  status: {phase: Running, ready: true, count: 3, ratio: 0.5, big: 1000000.5}
  spec: {containers: [{name: c1, image: nginx, ports: [{containerPort: 80, protocol: TCP}]}, {name: c2, image: "<busybox>&"}]}
- metadata: {name: b}
  status: {phase: Pending, ready: false, count: 10, nothing: null}
  spec: {containers: [{name: c3, image: redis}]}
- metadata: {name: c}
  status: {phase: Running, count: 7}
)");
  return data;
}

// One row of a table. There are three shapes: a null error means that both parsing and execution
// succeed, an execution error comes with whatever was printed before it, and a parse error leaves
// nothing to print. The pointers refer to string literals, so rows own nothing and can be built as
// temporaries.
struct Case {
  // Read as a C string, so it ends at the first NUL. Control bytes are therefore written as
  // escapes inside the template, as in "\x01", and it is the template's own string syntax that
  // decodes them, because C++ raw literals leave backslashes alone.
  const char* tmpl;
  // Not compared when parsing fails, since Check returns before anything runs. Such rows put an
  // empty string here.
  const char* out;    // what is printed (also before an execution error)
  // The whole message is compared, not a part of it. Parse errors carry only a line, as in
  // "output:1: unexpected EOF". Execution errors add a column counted from zero and the failing
  // expression, as in "output:1:2: executing ... at <len 3>", where 2 is the offset just past the
  // opening braces.
  const char* error;  // the parse or execution error, or null
};

// Runs one row against Data(). Parse and execution failures both land in the same error field, so
// the helper first settles which stage failed and then compares the message. An ASSERT in here
// returns from this function only, so a failed row doesn't stop the caller's loop from trying the
// rest. Each assertion streams the template text, as that is the only thing that tells one row
// from another in the test log.
void Check(const Case& c, MissingKey mode) {
  // The name given here appears in the expected messages as "template: output:1:..." and
  // "executing "output"", so changing it would break the rows that expect an error.
  auto t = Template::Parse("output", c.tmpl);
  // A row that expects an execution error must get past this point. If its template were refused
  // here, the message comparison below would fail, because the parse form has no column and no
  // "executing" part.
  if (!t) {
    // A parse failure in a row that expects success has to stop here. The next comparison would
    // otherwise be made against a null pointer, and the log would lose the real message that is
    // streamed on this line.
    ASSERT_NE(c.error, nullptr) << c.tmpl << ": " << t.error().Message();
    EXPECT_EQ(t.error().Message(), c.error) << c.tmpl;
    // There is no template to run after a failed parse, so t must not be used beyond this point.
    return;
  }
  // The mode is a member of the Template and Execute takes no argument for it, so it has to be set
  // between the two calls. It plays no part in parsing, which is why the same text can give
  // different results under Default, Zero and Error.
  t->SetMissingKey(mode);
  // Starts empty for each row, because Execute appends. Reusing one string across rows would put
  // earlier output in front of the text being compared.
  std::string out;
  // The status is kept rather than asserted at once, so that the output of a failing run can be
  // examined before its error.
  auto st = t->Execute(out, Data());
  // Compared on success and on failure alike, since text written before an execution error must
  // survive. For example, {{eq .kind "Thing" "x"}} {{eq 1 1.0}} prints "true " with the trailing
  // space, and only then fails on the second action. EXPECT is used so that a mismatch here still
  // lets the error be checked below, giving both halves in one run.
  EXPECT_EQ(out, c.out) << c.tmpl;
  if (c.error == nullptr) {
    // The streamed part is evaluated only when the assertion fails, so error() is never asked of a
    // successful status here.
    EXPECT_TRUE(st) << c.tmpl << ": " << st.error().Message();
  } else {
    // This has to be an ASSERT, because the next line reads the error and there is none to read if
    // the run succeeded.
    ASSERT_FALSE(st) << c.tmpl;
    // Columns need care when a row is added. For a single field the column is where it starts, but
    // for a chain it is where the second field starts, whichever field is at fault. In {{.kind.x}}
    // that is offset 7, the dot of .x. In {{.metadata.labels.foo.bar}} it is 11, the dot of
    // .labels, although the step that fails is .bar.
    EXPECT_EQ(st.error().Message(), c.error) << c.tmpl;
  }
}

// Outputs and errors recorded from `kubectl -o go-template=...` (kubectl 1.32) on the same object.
TEST(Template, MatchesKubectl) {
  const Case
      cases
          [] =
              {
                  {R"T({{eq .missing "x"}})T", R"O(false)O", nullptr},
                  {R"T({{len .missing}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <len .missing>: error calling len: reflect: call of reflect.Value.Type on zero Value)E"},
                  {R"T({{.metadata.name.x}})T", R"O()O",
                   R"E(template: output:1:11: executing "output" at <.metadata.name.x>: can't evaluate field x in type interface {})E"},
                  {R"T({{(index .elems 1).status.nothing.x}})T", R"O()O",
                   R"E(template: output:1:16: executing "output" at <1>: nil pointer evaluating interface {}.x)E"},
                  {R"T({{index .elems 1 "status" "nothing"}}|{{.nope}}|{{printf "%v %s %d" .nope .nope .nope}})T",
                   R"O(<no value>|<no value>|<nil> %!s(<nil>) %!d(<nil>))O", nullptr},
                  {R"T({{printf "%v|%s|%d|%5.1f|%x|%q|%-4s|%T|%T" .elems (index .elems 0).status.count (index .elems 0).status.count (index .elems 0).status.ratio "hi" "a\"b" "x" .metadata 3}})T",
                   R"O([map[metadata:map[name:a] spec:map[containers:[map[image:nginx name:c1 ports:[map[containerPort:80 protocol:TCP]]] map[image:<busybox>& name:c2]]] status:map[big:1.0000005e+06 count:3 phase:Running ratio:0.5 ready:true]] map[metadata:map[name:b] spec:map[containers:[map[image:redis name:c3]]] status:map[count:10 nothing:<nil> phase:Pending ready:false]] map[metadata:map[name:c] status:map[count:7 phase:Running]]]|%!s(int64=3)|3|  0.5|6869|"a\"b"|x   |map[string]interface {}|int)O",
                   nullptr},
                  {R"T({{range $i, $e := .elems}}{{$i}}={{$e.metadata.name}} {{end}}{{range .metadata.labels}}[{{.}}]{{end}}{{range .nope}}x{{else}}empty{{end}})T",
                   R"O(0=a 1=b 2=c [web][bar]empty)O", nullptr},
                  {R"T({{with .nope}}a{{else with .kind}}{{.}}{{end}} {{1e6}} {{1.5}} {{3}} {{.elems | len}} {{print 1 2 "a" "b" 3}} {{println 1 "x"}})T",
                   R"O(Thing 1e+06 1.5 3 3 1 2ab3 1 x
)O",
                   nullptr},
                  {R"T({{.elems}})T",
                   R"O([map[metadata:map[name:a] spec:map[containers:[map[image:nginx name:c1 ports:[map[containerPort:80 protocol:TCP]]] map[image:<busybox>& name:c2]]] status:map[big:1.0000005e+06 count:3 phase:Running ratio:0.5 ready:true]] map[metadata:map[name:b] spec:map[containers:[map[image:redis name:c3]]] status:map[count:10 nothing:<nil> phase:Pending ready:false]] map[metadata:map[name:c] status:map[count:7 phase:Running]]])O",
                   nullptr},
                  {R"T({{html "<a&b>\"'"}} {{js "<a'b\"=\\"}} {{urlquery "a b&c/d"}})T",
                   R"O(&lt;a&amp;b&gt;&#34;&#39; \u003Ca\'b\"\u003D\\ a+b%26c%2Fd)O", nullptr},
                  {R"T({{.nope}})T", R"O(<no value>)O", nullptr},
                  {R"T({{.nope.x.y}} {{if .nope}}t{{else}}f{{end}} {{ .metadata.name | printf "%s-%s" "p" }})T",
                   R"O(<no value> f p-t)O", nullptr},
                  {R"T({{lt 1 2.0}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <lt 1 2.0>: error calling lt: incompatible types for comparison)E"},
                  {R"T({{foo}})T", R"O()O", R"E(template: output:1: function "foo" not defined)E"},
                  {R"T({{base64decode "aGVsbG8="}} {{exists . "metadata" "name"}} {{exists . "metadata" "nope"}} {{base64decode "!!"}})T",
                   R"O(hello true false )O",
                   R"E(template: output:1:92: executing "output" at <base64decode "!!">: error calling base64decode: base64 decode failed: illegal base64 data at input byte 0)E"},
                  {R"T({{- /* comment */ -}} x {{- 1 -}} y {{-3}})T", R"O(x1y -3)O", nullptr},
                  {R"T({{range .elems}}{{if eq .status.phase "Running"}}{{.metadata.name}}{{else if eq .status.phase "Pending"}}P{{else}}?{{end}}{{end}})T",
                   R"O(aPc)O", nullptr},
                  {R"T({{range $k, $v := .metadata.labels}}{{$k}}={{$v}};{{end}})T",
                   R"O(app.kubernetes.io/name=web;foo=bar;)O", nullptr},
                  {R"T({{$x := 1}}{{$x = 2}}{{$x}}{{range .elems}}{{$x = .metadata.name}}{{end}}{{$x}})T",
                   R"O(2c)O", nullptr},
                  {R"T({{define "n"}}<{{.}}>{{end}}{{template "n" .kind}}{{block "b" .metadata.name}}[{{.}}]{{end}})T",
                   R"O(<Thing>[t])O", nullptr},
                  {R"T({{range .elems}}{{if eq .metadata.name "b"}}{{break}}{{end}}{{.metadata.name}}{{end}}|{{range .elems}}{{if eq .metadata.name "b"}}{{continue}}{{end}}{{.metadata.name}}{{end}})T",
                   R"O(a|ac)O", nullptr},
                  {R"T({{and 1 0 2}} {{or 0 "" "x"}} {{not .nope}} {{and .kind .nope}} {{or .nope .kind}})T",
                   R"O(0 x true <no value> Thing)O", nullptr},
                  {R"T({{slice "hello" 1 3}} {{slice .elems 1}} {{index "abc" 1}} {{index .metadata.labels "foo"}})T",
                   R"O(el [map[metadata:map[name:b] spec:map[containers:[map[image:redis name:c3]]] status:map[count:10 nothing:<nil> phase:Pending ready:false]] map[metadata:map[name:c] status:map[count:7 phase:Running]]] 98 bar)O",
                   nullptr},
                  {R"T({{printf "%5s|%-5s|%05d|%x|%X|%o|%b|%c|%U|%e|%E|%g|%.2f|%+d|%8.3f" "ab" "ab" 42 255 255 8 5 65 65 1234.5 1234.5 0.000012 3.14159 5 2.5}})T",
                   R"O(   ab|ab   |00042|ff|FF|10|101|A|U+0041|1.234500e+03|1.234500E+03|1.2e-05|3.14|+5|   2.500)O",
                   nullptr},
                  {R"T({{printf "%d %d" 1}} {{printf "%d" 1 2}} {{printf "%!" }} {{printf "%z" 1}})T",
                   R"O(1 %!d(MISSING) 1%!(EXTRA int=2) %!!(MISSING) %!z(int=1))O", nullptr},
                  {R"T({{printf "%s" .metadata}} {{printf "%d" .metadata.labels}} {{printf "%v" .elems}})T",
                   R"O(map[labels:map[app.kubernetes.io/name:web foo:bar] name:t] map[%!d(string=app.kubernetes.io/name):%!d(string=web) %!d(string=foo):%!d(string=bar)] [map[metadata:map[name:a] spec:map[containers:[map[image:nginx name:c1 ports:[map[containerPort:80 protocol:TCP]]] map[image:<busybox>& name:c2]]] status:map[big:1.0000005e+06 count:3 phase:Running ratio:0.5 ready:true]] map[metadata:map[name:b] spec:map[containers:[map[image:redis name:c3]]] status:map[count:10 nothing:<nil> phase:Pending ready:false]] map[metadata:map[name:c] status:map[count:7 phase:Running]]])O",
                   nullptr},
                  {R"T({{printf "%q" "tab\there\x01"}} {{printf "%x" "hi"}} {{printf "% x" "hi"}} {{printf "%t" true}} {{printf "%t" 1}})T",
                   R"O("tab\there\x01" 6869 68 69 true %!t(int=1))O", nullptr},
                  {R"T({{(index .elems 0).status.big}} {{(index .elems 0).status.ratio}} {{1e21}} {{0.000001}} {{123456789.0}})T",
                   R"O(1.0000005e+06 0.5 1e+21 1e-06 1.23456789e+08)O", nullptr},
                  {R"T({{.metadata.labels.foo.bar}})T", R"O()O",
                   R"E(template: output:1:11: executing "output" at <.metadata.labels.foo.bar>: can't evaluate field bar in type interface {})E"},
                  {R"T({{index .elems 5}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <index .elems 5>: error calling index: index out of range: 5)E"},
                  {R"T({{index .elems "a"}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <index .elems "a">: error calling index: cannot index slice/array with type string)E"},
                  {R"T({{index .metadata 1}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <index .metadata 1>: error calling index: value has type int; should be string)E"},
                  {R"T({{len 3}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <len 3>: error calling len: len of type int)E"},
                  {R"T({{.kind 1}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <.kind>: kind is not a method but has arguments)E"},
                  {R"T({{range .kind}}{{end}})T", R"O()O",
                   R"E(template: output:1:8: executing "output" at <.kind>: range can't iterate over Thing)E"},
                  {R"T({{template "nope"}})T", R"O()O",
                   R"E(template: output:1:11: executing "output" at <{{template "nope"}}>: template "nope" not defined)E"},
                  {R"T({{if}}{{end}})T", R"O()O", R"E(template: output:1: missing value for if)E"},
                  {R"T({{end}})T", R"O()O", R"E(template: output:1: unexpected {{end}})E"},
                  {R"T({{else}})T", R"O()O", R"E(template: output:1: unexpected {{else}})E"},
                  {R"T({{range .elems}})T", R"O()O", R"E(template: output:1: unexpected EOF)E"},
                  {R"T({{.kind | 1}})T", R"O()O",
                   R"E(template: output:1: non executable command in pipeline stage 2)E"},
                  {R"T({{$nope}})T", R"O()O",
                   R"E(template: output:1: undefined variable "$nope")E"},
                  {R"T({{"unterminated}})T", R"O()O",
                   R"E(template: output:1: unterminated quoted string)E"},
                  {R"T({{.a.b | printf "%v"}})T", R"O(<nil>)O", nullptr},
                  {R"T({{ .kind }} {{ .kind -}} | {{- .kind }})T", R"O(Thing Thing|Thing)O",
                   nullptr},
                  {R"T({{eq .kind "Thing" "x"}} {{eq 1 1.0}})T", R"O(true )O",
                   R"E(template: output:1:27: executing "output" at <eq 1 1.0>: error calling eq: incompatible types for comparison)E"},
                  {R"T({{ne .kind "x"}} {{le 1 1}} {{ge "a" "b"}} {{gt 2 1}})T",
                   R"O(true true false true)O", nullptr},
                  {R"T({{eq .metadata .metadata}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <eq .metadata .metadata>: error calling eq: non-comparable type map[labels:map[app.kubernetes.io/name:web foo:bar] name:t]: map[string]interface {})E"},
                  {R"T({{call .kind}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <call .kind>: error calling call: non-function .kind of type string)E"},
                  {R"T({{nil}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <nil>: nil is not a command)E"},
                  {R"T({{.kind.x}})T", R"O()O",
                   R"E(template: output:1:7: executing "output" at <.kind.x>: can't evaluate field x in type interface {})E"},
                  {R"T({{$.kind}}{{range .elems}}{{$.kind}}{{end}})T", R"O(ThingThingThingThing)O",
                   nullptr},
                  {R"T({{with $x := .kind}}{{$x}}{{end}})T", R"O(Thing)O", nullptr},
                  {R"T({{ printf "%s" }})T", R"O(%!s(MISSING))O", nullptr},
                  {R"T({{'a'}} {{0x1F}} {{1_000}} {{-1.5}} {{.5}})T", R"O(97 31 1000 -1.5 0.5)O",
                   nullptr},
                  {R"T({{len .elems | printf "%03d"}})T", R"O(003)O", nullptr},
                  {R"T({{(.metadata).name}})T", R"O(t)O", nullptr},
                  {R"T({{range $i, $c := (index .elems 0).spec.containers}}{{$i}}:{{$c.name}} {{end}})T",
                   R"O(0:c1 1:c2 )O", nullptr},
                  {R"T({{len}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <len>: wrong number of args for len: want 1 got 0)E"},
                  {R"T({{not 1 2}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <not>: wrong number of args for not: want 1 got 2)E"},
                  {R"T({{index}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <index>: wrong number of args for index: want at least 1 got 0)E"},
                  {R"T({{printf}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <printf>: wrong number of args for printf: want at least 1 got 0)E"},
                  {R"T({{eq 1}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <eq 1>: error calling eq: missing argument for comparison)E"},
                  {R"T({{lt 1}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <lt>: wrong number of args for lt: want 2 got 1)E"},
                  {R"T({{.kind | len}}{{.kind | printf "%s!"}}{{"a" | printf "%s%s" "b"}})T",
                   R"O(5Thing!ba)O", nullptr},
                  {R"T({{range $i, $e := .elems}}{{if $i}},{{end}}{{$e.metadata.name}}{{end}})T",
                   R"O(a,b,c)O", nullptr},
                  {R"T({{range .elems}}{{$n := .metadata.name}}{{$n}}{{end}}{{with $y := 5}}{{$y}}{{end}})T",
                   R"O(abc5)O", nullptr},
                  {R"T({{if and .kind (eq .kind "Thing")}}yes{{end}})T", R"O(yes)O", nullptr},
                  {R"T({{with .metadata}}{{.name}}{{$.kind}}{{end}})T", R"O(tThing)O", nullptr},
                  {R"T({{range .metadata.labels}}{{.}}{{else}}none{{end}})T", R"O(webbar)O",
                   nullptr},
                  {R"T({{range .elems}}{{range .spec.containers}}{{.name}} {{end}}{{end}})T",
                   R"O(c1 c2 c3 )O", nullptr},
                  {R"T({{printf "%-10s|%10s|" "ünï" "ünï"}})T", R"O(ünï       |       ünï|)O",
                   nullptr},
                  {R"T({{printf "%.2s|%5.1s|" "hello" "hello"}})T", R"O(he|    h|)O", nullptr},
                  {R"T({{printf "%v" (index .elems 0).status}})T",
                   R"O(map[big:1.0000005e+06 count:3 phase:Running ratio:0.5 ready:true])O",
                   nullptr},
                  {R"T({{printf "%d" (index .elems 0).status}})T",
                   R"O(map[%!d(string=big):%!d(float64=1.0000005e+06) %!d(string=count):3 %!d(string=phase):%!d(string=Running) %!d(string=ratio):%!d(float64=0.5) %!d(string=ready):%!d(bool=true)])O",
                   nullptr},
                  {R"T({{printf "%s" 3}} {{printf "%d" "x"}} {{printf "%d" true}} {{printf "%f" 3}})T",
                   R"O(%!s(int=3) %!d(string=x) %!d(bool=true) %!f(int=3))O", nullptr},
                  {R"T({{printf "%6.2f|%-8.3e|%g|%G" 3.14159 1234.5678 1e20 1e-7}})T",
                   R"O(  3.14|1.235e+03|1e+20|1E-07)O", nullptr},
                  {R"T({{printf "%08.3f|%+.1e|% d|%x" -3.5 12345.678 5 -255}})T",
                   R"O(-003.500|+1.2e+04| 5|-ff)O", nullptr},
                  {R"T({{printf "%v %v" nil 1}})T", R"O(<nil> 1)O", nullptr},
                  // A bad verb prints the operand under the same width and precision; operands
                  // picked by number, and what fmt says when a number is bad.
                  {R"T({{printf "%5.1f|%-6.3s|%[2]d|%[1]x|%[3]q|%!|%.*d" 30 "standalone" "q" 3}})T",
                   R"O(%!f(int=   30)|sta   |%!d(string=standalone)|1e|"q"|%!!(int=3)|%!(BADPREC)%!d(MISSING))O",
                   nullptr},
                  {R"T({{printf "%[5]d %[0]d %d %[2]*d %.[2]d" 1 2}})T",
                   R"O(%!d(BADINDEX) %!d(BADINDEX) 1 %!d(MISSING) 2)O", nullptr},
                  {R"T({{print nil}})T", R"O(<nil>)O", nullptr},
                  {R"T({{print .nope 1}})T", R"O(<nil> 1)O", nullptr},
                  {R"T({{println}})T", R"O(
)O",
                   nullptr},
                  {R"T({{html .nope}} {{html 1 "a" 2}} {{js "\x01é"}} {{urlquery "ü"}})T",
                   R"O(&lt;no value&gt; 1a2 \u0001é %C3%BC)O", nullptr},
                  {R"T({{slice .elems 3}}{{slice .elems 4}})T", R"O([])O",
                   R"E(template: output:1:20: executing "output" at <slice .elems 4>: error calling slice: invalid slice index: 4 > 3)E"},
                  {R"T({{slice .elems 2 1}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <slice .elems 2 1>: error calling slice: invalid slice index: 2 > 1)E"},
                  {R"T({{slice "abc" 1 2 3}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <slice "abc" 1 2 3>: error calling slice: cannot 3-index slice a string)E"},
                  {R"T({{index .elems -1}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <index .elems -1>: error calling index: index out of range: -1)E"},
                  {R"T({{index nil 1}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <index nil 1>: error calling index: index of untyped nil)E"},
                  {R"T({{index .elems 0 "metadata" "name" 0}})T", R"O(97)O", nullptr},
                  {R"T({{- "a" -}} {{- "b"}})T", R"O(ab)O", nullptr},
                  {R"T(a {{- /* c */}} b {{/* c */ -}} c)T", R"O(a b c)O", nullptr},
                  {R"T({{/* x */ }})T", R"O()O",
                   R"E(template: output:1: comment ends before closing delimiter)E"},
                  {R"T({{ /* x */}})T", R"O()O",
                   R"E(template: output:1: unexpected "/" in command)E"},
                  {R"T({{.kind}}{{"\n"}}{{`raw\n`}})T", R"O(Thing
raw\n)O",
                   nullptr},
                  {R"T({{"\u00e9\x41\101\t"}})T", R"O(éAA	)O", nullptr},
                  {R"T({{.metadata.labels.app.kubernetes.io/name}})T", R"O()O",
                   R"E(template: output:1: bad character U+002F '/')E"},
                  {R"T({{index .metadata.labels "app.kubernetes.io/name"}})T", R"O(web)O", nullptr},
                  {R"T({{$}})T",
                   R"O(map[apiVersion:v1 elems:[map[metadata:map[name:a] spec:map[containers:[map[image:nginx name:c1 ports:[map[containerPort:80 protocol:TCP]]] map[image:<busybox>& name:c2]]] status:map[big:1.0000005e+06 count:3 phase:Running ratio:0.5 ready:true]] map[metadata:map[name:b] spec:map[containers:[map[image:redis name:c3]]] status:map[count:10 nothing:<nil> phase:Pending ready:false]] map[metadata:map[name:c] status:map[count:7 phase:Running]]] kind:Thing metadata:map[labels:map[app.kubernetes.io/name:web foo:bar] name:t]])O", nullptr},
                  {R"T({{.}})T",
                   R"O(map[apiVersion:v1 elems:[map[metadata:map[name:a] spec:map[containers:[map[image:nginx name:c1 ports:[map[containerPort:80 protocol:TCP]]] map[image:<busybox>& name:c2]]] status:map[big:1.0000005e+06 count:3 phase:Running ratio:0.5 ready:true]] map[metadata:map[name:b] spec:map[containers:[map[image:redis name:c3]]] status:map[count:10 nothing:<nil> phase:Pending ready:false]] map[metadata:map[name:c] status:map[count:7 phase:Running]]] kind:Thing metadata:map[labels:map[app.kubernetes.io/name:web foo:bar] name:t]])O",
                   nullptr},
                  {R"T({{ .elems | len | printf "%d items" }})T", R"O(3 items)O", nullptr},
                  {R"T({{range $k, $v := .metadata.labels}}{{$k}}{{end}}{{$k}})T", R"O()O",
                   R"E(template: output:1: undefined variable "$k")E"},
                  {R"T({{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}})T", R"O(21)O", nullptr},
                  {R"T({{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}})T", R"O(2)O", nullptr},
                  {R"T({{define "a"}}A{{template "b" .}}{{end}}{{define "b"}}B{{.}}{{end}}{{template "a" 1}})T",
                   R"O(AB1)O", nullptr},
                  {R"T({{break}})T", R"O()O",
                   R"E(template: output:1: {{break}} outside {{range}})E"},
                  {R"T({{range .elems}}{{break 1}}{{end}})T", R"O()O",
                   R"E(template: output:1: unexpected "1" in {{break}})E"},
                  {R"T({{range .elems}}{{else}}{{break}}{{end}})T", R"O()O",
                   R"E(template: output:1: {{break}} outside {{range}})E"},
                  {R"T({{if .kind}}{{else if}}{{end}})T", R"O()O",
                   R"E(template: output:1: missing value for if)E"},
                  {R"T({{with .kind}}x{{else}}y{{else}}z{{end}})T", R"O()O",
                   R"E(template: output:1: expected end; found {{else}})E"},
                  {R"T({{(1)}}{{(.kind)}}{{("a").x}})T", R"O(1Thing)O",
                   R"E(template: output:1:21: executing "output" at <"a">: can't evaluate field x in type string)E"},
                  {R"T({{.kind.}})T", R"O()O",
                   R"E(template: output:1: unexpected <.> in operand)E"},
                  {R"T({{$x := .kind}}{{$x.y}})T", R"O()O",
                   R"E(template: output:1:19: executing "output" at <$x.y>: can't evaluate field y in type string)E"},
                  {R"T({{(index .elems 0).status.count | printf "%05d"}})T", R"O(00003)O", nullptr},
                  {R"T({{range .elems}}{{.status.count}}{{end}})T", R"O(3107)O", nullptr},
                  {R"T({{eq (index .elems 0).status.count 3}} {{eq (index .elems 0).status.ratio 0.5}} {{lt (index .elems 0).status.count 4}})T",
                   R"O(true true true)O", nullptr},
                  {R"T({{le 1.5 2.5}} {{gt "b" "a"}} {{ne true false}} {{eq nil nil}})T",
                   R"O(true true true true)O", nullptr},
                  {R"T({{exists .elems 0 "metadata"}} {{exists .elems 5}} {{exists . "elems" 1 "status" "nothing"}} {{exists "abc" 1}})T",
                   R"O(true false false true)O", nullptr},
                  {R"T({{base64decode .kind}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <base64decode .kind>: error calling base64decode: base64 decode failed: illegal base64 data at input byte 4)E"},
                  {R"T({{base64decode 1}})T", R"O()O",
                   R"E(template: output:1:15: executing "output" at <1>: expected string; found 1)E"},
                  {R"T({{base64decode "YQ"}})T", R"O()O",
                   R"E(template: output:1:2: executing "output" at <base64decode "YQ">: error calling base64decode: base64 decode failed: illegal base64 data at input byte 0)E"},
                  {R"T({{template "x" 1 2}})T", R"O()O",
                   R"E(template: output:1:11: executing "output" at <{{template "x" 1 2}}>: template "x" not defined)E"},
                  {R"T({{if 1}}a{{end)T", R"O()O", R"E(template: output:1: unclosed action)E"},
                  {R"T({{.kind})T", R"O()O", R"E(template: output:1: bad character U+007D '}')E"},
                  {R"T(}})T", R"O(}})O", nullptr},
                  {R"T({{3 | len}})T", R"O()O",
                   R"E(template: output:1:6: executing "output" at <len>: error calling len: len of type int)E"},
                  {R"T({{.kind | 3}})T", R"O()O",
                   R"E(template: output:1: non executable command in pipeline stage 2)E"},
                  {R"T({{'ab'}})T", R"O()O",
                   R"E(template: output:1: malformed character constant: 'ab')E"},
                  {R"T({{08}})T", R"O()O", R"E(template: output:1: integer overflow: "08")E"},
                  {R"T({{1e}})T", R"O()O", R"E(template: output:1: illegal number syntax: "1e")E"},
                  {R"T({{0x}})T", R"O()O", R"E(template: output:1: illegal number syntax: "0x")E"},
                  {R"T({{"a"b}})T", R"O()O", R"E(template: output:1: unexpected "b" in operand)E"},
                  {R"T({{.a-b}})T", R"O()O", R"E(template: output:1: bad character U+002D '-')E"},
              };
  // In this mode a missing key is softer than a null one. {{.nope.x.y}} prints "<no value>"
  // because the lookup carries on past the gap, whereas .status.nothing.x on element 1 fails with
  // a nil pointer error, since that key exists and holds null. How a missing value prints also
  // depends on the route: alone it is "<no value>", through print or printf with %v it is "<nil>",
  // and html gives "&lt;no value&gt;". Passing it to len is an error, yet comparing it with a
  // string by eq is simply false.
  for (const auto& c : cases) Check(c, MissingKey::Default);
}

// Shows which lookups the strict mode reaches: field access on a map, at the first step or further
// down a chain.
TEST(Template, MissingKeyError) {
  // The error names the key that is absent, not the one after it. In {{.nope.x}} the lookup stops
  // at nope and x is never tried, although the reported column is 7, where .x starts, by the chain
  // rule. With .metadata.nope.x the first step succeeds and the second fails, still at column 11.
  // The index row is the exception worth keeping: {{index .metadata "nope"}} prints "<no value>"
  // and succeeds, because the mode governs field syntax and not the index function.
  const Case cases[] = {
      {R"T({{.nope}})T", R"O()O",
       R"E(template: output:1:2: executing "output" at <.nope>: map has no entry for key "nope")E"},
      {R"T({{.nope.x}})T", R"O()O",
       R"E(template: output:1:7: executing "output" at <.nope.x>: map has no entry for key "nope")E"},
      {R"T({{.metadata.nope.x}})T", R"O()O",
       R"E(template: output:1:11: executing "output" at <.metadata.nope.x>: map has no entry for key "nope")E"},
      {R"T({{index .metadata "nope"}})T", R"O(<no value>)O", nullptr},
  };
  for (const auto& c : cases) Check(c, MissingKey::Error);
}

// Printing alone can't tell Zero from Default, as both give "<no value>" for {{.nope}}. The second
// check is the one that separates them.
TEST(Template, MissingKeyZeroPrintsNoValue) {
  Check({"{{.nope}}", "<no value>", nullptr}, MissingKey::Zero);
  // Here the missing key becomes a nil value, and taking a field of nil is an error, so the run
  // fails at .x (offset 7) with nothing printed. Under Default a chain through the same missing
  // key goes on and prints "<no value>", as the {{.nope.x.y}} row shows. Under Error the message
  // would name the key nope instead.
  Check(
      {"{{.nope.x}}", "",
       R"E(template: output:1:7: executing "output" at <.nope.x>: nil pointer evaluating interface {}.x)E"},
      MissingKey::Zero);
}

// Newer Go releases range over integers; kubectl built with them prints 0..n-1.
TEST(Template, RangeOverInteger) {
  // An integer n gives n passes numbered from 0, so 3 prints "012", with dot holding the number.
  // With a variable, as in $i := 2, the number goes into $i and the output is "01". Zero makes no
  // pass at all and therefore takes the else branch, just as an empty or missing list does. The
  // bars keep the three results apart in one string.
  Check({"{{range 3}}{{.}}{{end}}|{{range $i := 2}}{{$i}}{{end}}|{{range 0}}x{{else}}none{{end}}",
         "012|01|none", nullptr},
        MissingKey::Default);
}

// Covers values that the shared object lacks: a null at the top level, floats with no fractional
// part and a null inside a list.
TEST(Template, NullAndFloatData) {
  auto t = Template::Parse("output", "{{.a}} {{.b}} {{.c}} {{.d}} {{.e}}");
  ASSERT_TRUE(t);
  std::string out;
  // The text goes through the JSON parser, which keeps 1000000.0 and 1e6 as floating-point numbers
  // because of their point and exponent. That matters for the result: an integer 1000000 would
  // print all its digits. Execution is asserted first, so that a failed run isn't reported as a
  // mere difference in output.
  ASSERT_TRUE(t->Execute(
      out, json::parse(R"({"a":null,"b":1000000.0,"c":1e6,"d":0.00001,"e":[null,1.5]})")));
  // Both b and c print as 1e+06, since they are the same float written in two ways, and 0.00001
  // prints as 1e-05. Null has two spellings: as the whole result of an action it is "<no value>",
  // but inside the list it is "<nil>", because there the list is being formatted and not the null
  // itself.
  EXPECT_EQ(out, "<no value> 1e+06 1e+06 1e-05 [<nil> 1.5]");
}

// The template r calls itself unconditionally, so nothing in the template ends the recursion and
// only a limit on depth can. The test needs that limit to come back as an ordinary error status,
// not as a hang or a crash.
TEST(Template, RecursionIsBounded) {
  // Parsing must succeed, even though r is invoked inside its own definition. Template names are
  // looked up when the call is executed, which is also why {{template "nope"}} in the big table
  // fails with an "executing" message.
  auto t =
      Template::Parse("output", R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})");
  ASSERT_TRUE(t);
  std::string out;
  // An empty object is enough, since r passes dot along and never reads it.
  auto st = t->Execute(out, json::object());
  ASSERT_FALSE(st);
  // Only the key phrase is looked for, so the test doesn't depend on the limit's value or on the
  // position and template name around it.
  EXPECT_NE(st.error().Message().find("exceeded maximum template depth"), std::string::npos);
}

// A verb that does not fit its value prints the value with %v under the same flags, width and
// precision, each flag as fmt applies it to that kind of value; recorded from kubectl 1.32.
TEST(Template, PrintfFlagsAsKubectl) {
  // One value of each kind under x: positive, negative and zero integers, a float, an ASCII and a
  // non-ASCII string, a boolean, a list and a map. The key n is quoted because YAML 1.1 readers
  // may take a bare n for a boolean. The list mixes kinds so that the verb is seen to apply to
  // each element, and with %d it gives a number for 1 but a bad-verb note for a. The word héllo
  // tells characters from bytes: precision 3 keeps "hél", while %x shows all six bytes. The last
  // two literals are joined by the compiler.
  const json data = *codec::ParseYAML(
      "x: {i: 7, \"n\": -12, z: 0, f: 2.5, s: ab, u: h\u00e9llo, t: true, l: [1, a, 2.5], m: {k: "
      "v}}");
  // Except for the final row, each row repeats one verb fifteen times over the same operands: nine
  // from x, the missing .x.nope, then five literals. Results can be matched by position between
  // the bars. Under %05.1f, 2.5 fits and gives "002.5". The integer 7 doesn't fit, so it prints in
  // %v form inside a note, and as an integer with a precision it is padded with spaces:
  // "%!f(int64=    7)". The string ab is cut to one character and padded with zeros, "0000a". A
  // missing value ignores width altogether: "%!f(<nil>)".
  const Case cases[] =
      {
          {R"T({{printf "%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f|%05.1f" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(%!f(int64=    7)|%!f(int64=  -12)|%!f(int64=    0)|002.5|%!f(string=0000a)|%!f(string=0000h)|%!f(bool=0true)|[%!f(int64=    1) %!f(string=0000a) 002.5]|map[%!f(string=0000k):%!f(string=0000v)]|%!f(<nil>)|%!f(int=    2)|%!f(int=   -3)|001.5|%!f(string=0000a)|%!f(bool=0true))O",
           nullptr},
          {R"T({{printf "%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d|%-6.1d" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(7     |-12   |0     |%!d(float64=2     )|%!d(string=a     )|%!d(string=h     )|%!d(bool=true  )|[1      %!d(string=a     ) %!d(float64=2     )]|map[%!d(string=k     ):%!d(string=v     )]|%!d(<nil>)|2     |-3    |%!d(float64=2     )|%!d(string=a     )|%!d(bool=true  ))O",
           nullptr},
          {R"T({{printf "%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s|%+05s" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(%!s(int64=+0007)|%!s(int64=-0012)|%!s(int64=+0000)|%!s(float64=+02.5)|000ab|héllo|%!s(bool=0true)|[%!s(int64=+0001) 0000a %!s(float64=+02.5)]|map[0000k:0000v]|%!s(<nil>)|%!s(int=+0002)|%!s(int=-0003)|%!s(float64=+01.5)|000ab|%!s(bool=0true))O",
           nullptr},
          {R"T({{printf "%#x|%#x|%#x|%#x|%#x|%#x|%#x|%#x|%#x|%#x|%#x|%#x|%#x|%#x|%#x" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(0x7|-0xc|0x0|0x1.4000p+01|0x6162|0x68c3a96c6c6f|%!x(bool=true)|[0x1 0x61 0x1.4000p+01]|map[0x6b:0x76]|%!x(<nil>)|0x2|-0x3|0x1.8000p+00|0x6162|%!x(bool=true))O",
           nullptr},
          {R"T({{printf "% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q|% 05q" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(0'\a'|00'�'|'\x00'|%!q(float64= 02.5)|0"ab"|"héllo"|%!q(bool=0true)|['\x01' 00"a" %!q(float64= 02.5)]|map[00"k":00"v"]|%!q(<nil>)|'\x02'|00'�'|%!q(float64= 01.5)|0"ab"|%!q(bool=0true))O",
           nullptr},
          {R"T({{printf "%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t|%08.3t" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(%!t(int64=     007)|%!t(int64=    -012)|%!t(int64=     000)|%!t(float64=000002.5)|%!t(string=000000ab)|%!t(string=00000hél)|0000true|[%!t(int64=     001) %!t(string=0000000a) %!t(float64=000002.5)]|map[%!t(string=0000000k):%!t(string=0000000v)]|%!t(<nil>)|%!t(int=     002)|%!t(int=    -003)|%!t(float64=000001.5)|%!t(string=000000ab)|0000true)O",
           nullptr},
          {R"T({{printf "%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o|%#-7o" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(07     |-014   |0      |%!o(float64=2.50000)|%!o(string=ab     )|%!o(string=héllo  )|%!o(bool=true   )|[01      %!o(string=a      ) %!o(float64=2.50000)]|map[%!o(string=k      ):%!o(string=v      )]|%!o(<nil>)|02     |-03    |%!o(float64=1.50000)|%!o(string=ab     )|%!o(bool=true   ))O",
           nullptr},
          {R"T({{printf "%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e|%+.0e" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(%!e(int64=+7)|%!e(int64=-12)|%!e(int64=)|+2e+00|%!e(string=)|%!e(string=)|%!e(bool=true)|[%!e(int64=+1) %!e(string=) +2e+00]|map[%!e(string=):%!e(string=)]|%!e(<nil>)|%!e(int=+2)|%!e(int=-3)|+2e+00|%!e(string=)|%!e(bool=true))O", nullptr},
          {R"T({{printf "%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v|%#6v" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(     7|   -12|     0|   2.5|  "ab"|"héllo"|  true|[]interface {}{     1,    "a",    2.5}|map[string]interface {}{   "k":   "v"}| <nil>|     2|    -3|   1.5|  "ab"|  true)O",
           nullptr},
          {R"T({{printf "%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z|%6.2z" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(%!z(int64=    07)|%!z(int64=   -12)|%!z(int64=    00)|%!z(float64=   2.5)|%!z(string=    ab)|%!z(string=    hé)|%!z(bool=  true)|[%!z(int64=    01) %!z(string=     a) %!z(float64=   2.5)]|map[%!z(string=     k):%!z(string=     v)]|%!z(<nil>)|%!z(int=    02)|%!z(int=   -03)|%!z(float64=   1.5)|%!z(string=    ab)|%!z(bool=  true))O",
           nullptr},
          {R"T({{printf "%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g|%#.0g" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(%!g(int64=7)|%!g(int64=-12)|%!g(int64=)|2.|%!g(string=)|%!g(string=)|%!g(bool=true)|[%!g(int64=1) %!g(string=) 2.]|map[%!g(string=):%!g(string=)]|%!g(<nil>)|%!g(int=2)|%!g(int=-3)|2.|%!g(string=)|%!g(bool=true))O",
           nullptr},
          {R"T({{printf "%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X|%-+#08X" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(+0X7    |-0XC    |+0X0    |+0X1.4P+01|0X6162  |0X68C3A96C6C6F|%!X(bool=true    )|[+0X1     0X61     +0X1.4P+01]|map[0X6B    :0X76    ]|%!X(<nil>)|+0X2    |-0X3    |+0X1.8P+00|0X6162  |%!X(bool=true    ))O",
           nullptr},
          {R"T({{printf "% x|% x|% x|% x|% x|% x|% x|% x|% x|% x|% x|% x|% x|% x|% x" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O( 7|-c| 0| 0x1.4p+01|61 62|68 c3 a9 6c 6c 6f|%!x(bool=true)|[ 1 61  0x1.4p+01]|map[6b:76]|%!x(<nil>)| 2|-3| 0x1.8p+00|61 62|%!x(bool=true))O",
           nullptr},
          {R"T({{printf "%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d|%.0d" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(7|-12||%!d(float64=2)|%!d(string=)|%!d(string=)|%!d(bool=true)|[1 %!d(string=) %!d(float64=2)]|map[%!d(string=):%!d(string=)]|%!d(<nil>)|2|-3|%!d(float64=2)|%!d(string=)|%!d(bool=true))O",
           nullptr},
          {R"T({{printf "%#U|%#U|%#U|%#U|%#U|%#U|%#U|%#U|%#U|%#U|%#U|%#U|%#U|%#U|%#U" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(U+0007|U+FFFFFFFFFFFFFFF4|U+0000|%!U(float64=2.50000)|%!U(string=ab)|%!U(string=héllo)|%!U(bool=true)|[U+0001 %!U(string=a) %!U(float64=2.50000)]|map[%!U(string=k):%!U(string=v)]|%!U(<nil>)|U+0002|U+FFFFFFFFFFFFFFFD|%!U(float64=1.50000)|%!U(string=ab)|%!U(bool=true))O",
           nullptr},
          {R"T({{printf "%+q|%+q|%+q|%+q|%+q|%+q|%+q|%+q|%+q|%+q|%+q|%+q|%+q|%+q|%+q" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O('\a'|'\ufffd'|'\x00'|%!q(float64=+2.5)|"ab"|"h\u00e9llo"|%!q(bool=true)|['\x01' "a" %!q(float64=+2.5)]|map["k":"v"]|%!q(<nil>)|'\x02'|'\ufffd'|%!q(float64=+1.5)|"ab"|%!q(bool=true))O",
           nullptr},
          {R"T({{printf "%#q|%#q|%#q|%#q|%#q|%#q|%#q|%#q|%#q|%#q|%#q|%#q|%#q|%#q|%#q" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O('\a'|'�'|'\x00'|%!q(float64=2.50000)|`ab`|`héllo`|%!q(bool=true)|['\x01' `a` %!q(float64=2.50000)]|map[`k`:`v`]|%!q(<nil>)|'\x02'|'�'|%!q(float64=1.50000)|`ab`|%!q(bool=true))O",
           nullptr},
          {R"T({{printf "%#b|%#b|%#b|%#b|%#b|%#b|%#b|%#b|%#b|%#b|%#b|%#b|%#b|%#b|%#b" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T", R"O(0b111|-0b1100|0b0|5629499534213120p-51|%!b(string=ab)|%!b(string=héllo)|%!b(bool=true)|[0b1 %!b(string=a) 5629499534213120p-51]|map[%!b(string=k):%!b(string=v)]|%!b(<nil>)|0b10|-0b11|6755399441055744p-52|%!b(string=ab)|%!b(bool=true))O",
           nullptr},
          {R"T({{printf "%+v|%+v|%+v|%+v|%+v|%+v|%+v|%+v|%+v|%+v|%+v|%+v|%+v|%+v|%+v" .x.i .x.n .x.z .x.f .x.s .x.u .x.t .x.l .x.m .x.nope 2 -3 1.5 "ab" true}})T",
           R"O(7|-12|0|2.5|ab|héllo|true|[1 a 2.5]|map[k:v]|<nil>|2|-3|1.5|ab|true)O", nullptr},
          // Rounding a hexadecimal float carries into the exponent, not the leading digit.
          {R"T({{printf "%.0x|%.0X|%#.0x|%.1x" 1.5 1e21 1.99 1.99}})T",
           R"O(0x1p+01|0X1P+70|0x1.p+01|0x1.0p+01)O", nullptr},
      };
  // Check isn't used because it is tied to Data(), and these rows read a different object. They
  // all have a null error, so both stages are simply required to succeed. The missing-key mode is
  // left at Default, which lets .x.nope reach printf as nil instead of stopping the run.
  for (const auto& c : cases) {
    auto t = Template::Parse("output", c.tmpl);
    // An ASSERT in a test body ends the whole test, so the first row that doesn't parse or run
    // hides the rows after it.
    ASSERT_TRUE(t) << c.tmpl;
    std::string out;
    ASSERT_TRUE(t->Execute(out, data)) << c.tmpl;
    // Output mismatches use EXPECT, so one run lists each verb that differs. In the last row, 1.5
    // under %.0x is a tie between 1 and 2 that rounds to the even 2, written as 0x1p+01. Likewise
    // 1.99 under %.1x rounds up to 2.0 and prints as 0x1.0p+01.
    EXPECT_EQ(out, c.out) << c.tmpl;
  }
}

}  // namespace
}  // namespace kube::gotemplate
