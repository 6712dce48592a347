"""Manifests that probe the edges of YAML reading: plain scalars with indicator characters in
and out of flow collections, quoting and escapes, block scalars, tags, anchors, directives,
document markers, line breaks, byte order marks and bytes that are not UTF-8.

Each case is a whole manifest (a ConfigMap whose data holds the probe, or a document built around
it). Run as a script, it reads every case with two programs and prints the cases where they
differ:

    python3 tests/e2e/yaml_corpus.py build/tavorctl kubectl

Both are run as `PROGRAM annotate --local -f - -o json probe=1`, which reads the manifest as
`apply` and `create` do but needs no server."""
import subprocess
import sys

HEAD = b"apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: probe\n"

# Values written after "  k: " under data.
VALUES = [
    b"[a?b]", b"[a, b?]", b"[?a]", b"[? a]", b"[a:b]", b"[a: b]", b"[a :b]", b"[a,b,]", b"[a,,b]",
    b"[a]b", b"{a?b: c}", b"{a: b?c}", b"{a:b}", b"{a: b:c}", b"{? a}", b"{a, b}", b"{a: [b]}",
    b"[a#b]", b"[a #b]", b"[-a]", b"[- a]", b"[a\n  b]", b"[\"a\"b]", b"['a'b]",
    b"a?b", b"?a", b"? a", b"a:b", b"a: b", b"a#b", b"a #b", b"-a", b"- a", b":a", b"a]", b"a}",
    b"a,b", b"%a", b"@a", b"`a", b"!a", b"&a", b"*a", b"|a", b">a", b"a\tb", b"\ta",
    b"\"\\x41\\u00e9\\U0001F600\"", b"\"\\/\"", b"\"\\e\\a\\b\\v\\f\\0\"", b"\"\\N\\_\\L\\P\"",
    b"\"\\ \\\t\"", b"\"\\q\"", b"\"\\x4\"", b"\"\\uD800\"", b"\"a\n  b\"", b"\"a\\\n  b\"",
    b"'a''b'", b"'a\n\n  b'", b"\"unterminated", b"'unterminated",
    b"|\n    a\n    b", b"|-\n    a", b"|+\n    a\n", b"|2\n     a", b"|0\n    a", b"|10\n    a",
    b">\n    a\n    b\n\n    c", b">-\n    a\n     b", b"|\n    a\n   b", b"|\n\ta", b"| #c\n    a",
    b"|x\n    a", b"|\n    a\n  x: y",
    b"!!str 1", b"!!int \"1\"", b"!!binary aGk=", b"!foo a", b"!<tag:yaml.org,2002:str> a",
    b"!!map {a: b}", b"!e!a b", b"&a x", b"*nope", b"&a [1, *a]",
    b"0x1F", b"0o17", b"017", b"1_000", b"+.inf", b".NaN", b"1e3", b"0b101", b"2001-12-14",
    b"~", b"null", b"Yes", b"off", b"y", b"=",
    b"a\xc3", b"a\xffb", b"\xe9t\xe9", b"\"a\xfeb\"", b"'a\x80b'", b"\xed\xa0\x80",
    b"a\x01b", b"\"a\x7fb\"", b"a\xc2\x85b", b"a\xe2\x80\xa8b", b"a\xef\xbb\xbfb",
]

# Whole documents (the manifest's head is added where a case says "{head}").
DOCUMENTS = [
    b"%YAML 1.1\n---\n{head}data: {k: v}\n",
    b"%YAML 1.2\n---\n{head}data: {k: v}\n",
    b"%YAML 2.0\n---\n{head}data: {k: v}\n",
    b"%TAG !e! tag:example.com,2000:\n---\n{head}data: {k: !e!x v}\n",
    b"%FOO bar\n---\n{head}data: {k: v}\n",
    b"{head}data: {k: v}\n...\n",
    b"{head}data: {k: v}\n... # end\n",
    b"--- {head}",
    b"{head}data:\n  k: v\n  k: w\n",
    b"{head}data:\n\tk: v\n",
    b"{head}data:\n  k: v\n \n",
    b"{head}data:\r\n  k: v\r\n",
    b"{head}data:\r  k: v\r",
    b"\xef\xbb\xbf{head}data: {k: v}\n",
    b"\xff\xfe{utf16le}",
    b"\xfe\xff{utf16be}",
    b"{head}data: {k: v}\n\xef\xbb\xbf",
    b"{head}data:\n  ? k\n  : v\n",
    b"{head}data:\n  ? [a]\n  : v\n",
    b"{head}data:\n  k: v\n  <<: {m: n}\n",
    b"{head}data: &d {k: v}\nx: *d\n",
    b"{head}data:\n  " + b"k" * 1100 + b": v\n",
    b"{head}data:\n  k: v # c\n# only a comment\n",
    b"{head}data:\n  k:\n  - a\n",
    b"{head}data:\n  k: v\n  - a\n",
    b"{head}data:\n  k: 'v'x\n",
    b"{head}data:\n  k: \"v\" x\n",
    b"{head}data:\n  k: [a, b\n",
    b"{head}data:\n  k: {a: b\n",
    b"{head}data: {k: v}}\n",
    b"{head}data: {k: v}]\n",
    b"{head}data:\n  ? |\n    block key\n  : v\n",
    b"{head}data:\n  k: v\n...\n---\n",
    b"{head}data:\n  k: a\x00b\n",
]


def _utf16(text, order):
    return text.decode().encode("utf-16-le" if order == "le" else "utf-16-be")


def cases():
    """(name, manifest bytes) for every probe."""
    out = []
    for value in VALUES:
        out.append((value.decode("utf-8", "backslashreplace"), HEAD + b"data:\n  k: " + value + b"\n"))
    for doc in DOCUMENTS:
        body = HEAD + b"data: {k: v}\n"
        text = doc.replace(b"{head}", HEAD)
        text = text.replace(b"{utf16le}", _utf16(body, "le")).replace(b"{utf16be}", _utf16(body, "be"))
        out.append((doc.decode("utf-8", "backslashreplace")[:60], text))
    return out


def read_with(program, manifest, env=None):
    """What `program` prints for the manifest: (exit status, standard output, standard error)."""
    proc = subprocess.run([program, "annotate", "--local", "-f", "-", "-o", "json", "probe=1"],
                          input=manifest, capture_output=True, timeout=60, env=env)
    return proc.returncode, proc.stdout, proc.stderr


def main(argv):
    ours, theirs = argv[1], argv[2]
    differ = 0
    for name, manifest in cases():
        a, b = read_with(ours, manifest), read_with(theirs, manifest)
        if a != b:
            differ += 1
            print(f"== {name!r}\n{ours}: {a!r}\n{theirs}: {b!r}")
    print(f"{differ} of {len(cases())} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
