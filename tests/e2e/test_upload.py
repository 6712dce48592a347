"""upload: the grant from the service API, the form streamed to the emulator's object storage."""
import hashlib
import os
import re
import subprocess

import pytest

from conftest import _binary
from test_exec import Terminal, client_env

BIG = 50 * 1024 * 1024


def run_measured(emulator, cache_dir, tmp_path, *args, extra_env=None):
    """Runs tavorctl and returns (exit code, stdout, stderr, peak resident memory in bytes).

    The peak comes from /usr/bin/time: a child of this (large) test process would report this
    process's own peak, which a process started by fork or spawn inherits in its accounting.
    """
    out_path, err_path, rss_path = tmp_path / "out", tmp_path / "err", tmp_path / "rss"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(rss_path), _binary(),
                               "--server", emulator.server, *args],
                              env=client_env(emulator, cache_dir, extra_env),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=120)
    peak_kib = int(rss_path.read_text().split()[-1])
    return proc.returncode, out_path.read_text(), err_path.read_text(), peak_kib * 1024


def run_plain(emulator, cache_dir, tmp_path, *args):
    proc = subprocess.run([_binary(), "--server", emulator.server, *args], env=client_env(emulator, cache_dir),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


@pytest.fixture(scope="module")
def big_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("packages") / "big.bin"
    digest = hashlib.md5()
    with open(path, "wb") as f:
        for _ in range(BIG // (1 << 20)):
            block = os.urandom(1 << 20)
            digest.update(block)
            f.write(block)
    return path, digest.hexdigest()


def stored(emulator, key):
    return [o for o in emulator.control("GET", "/objects") if o["key"] == key]


@pytest.mark.skipif(not os.path.exists("/usr/bin/time"), reason="needs /usr/bin/time to measure memory")
def test_large_file_is_streamed_and_its_package_url_printed(emulator, cache_dir, tmp_path, big_file):
    path, md5 = big_file
    code, out, err, peak = run_measured(emulator, cache_dir, tmp_path, "upload", str(path))
    assert code == 0, err
    # Standard error is not a terminal here: no progress indicator.
    assert err == ""
    m = re.fullmatch(r"PackageUrl: (https://\S+/pelor/tavor-packages)/(packages/\S+/big\.bin)\n", out)
    assert m, out
    [obj] = stored(emulator, m.group(2))
    assert obj["size"] == BIG and obj["md5"] == md5
    assert obj["filename"] == str(path)
    assert obj["fieldOrder"][-1] == "file" and len(obj["fieldOrder"]) == 8
    # The file is never held whole: the peak stays far below its size.
    print(f"peak resident memory of a 50 MiB upload: {peak / 1048576:.1f} MiB")
    assert peak < BIG // 2


def test_storage_refusal_fails_without_a_package_url(emulator, cache_dir, tmp_path):
    package = tmp_path / "app.jar"
    package.write_bytes(b"PK\x03\x04 tiny")
    emulator.control("POST", "/storage/refusals", {"status": 403, "code": "AccessDenied",
                                                   "message": "The bucket policy denies the upload."})
    code, out, err = run_plain(emulator, cache_dir, tmp_path, "upload", str(package))
    assert (code, out) == (1, "")
    assert err == ("error: object storage refused the upload (HTTP 403): AccessDenied: "
                   "The bucket policy denies the upload.\n")


def test_progress_is_shown_when_standard_error_is_a_terminal(emulator, cache_dir, tmp_path):
    package = tmp_path / "pkg.zip"
    package.write_bytes(os.urandom(4 << 20))
    t = Terminal([_binary(), "--server", emulator.server, "upload", str(package)],
                 client_env(emulator, cache_dir))
    try:
        t.expect(b"PackageUrl: ")
        assert t.wait() == 0
        assert b"Uploading pkg.zip: " in t.output and b"4.0 / 4.0 MiB (100%)" in t.output
    finally:
        t.close()


def test_errors(tavorctl, tmp_path):
    r = tavorctl("upload")
    assert (r.code, r.err) == (1, "error: no filename specified\n")
    missing = tmp_path / "missing.jar"
    r = tavorctl("upload", str(missing))
    assert (r.code, r.err) == (1, f"error: file does not exist: {missing}\n")
    r = tavorctl("upload", str(tmp_path))
    assert (r.code, r.err) == (1, f"error: {tmp_path} is a directory; upload takes a single file\n")
    assert r.out == ""


def test_a_pipe_is_uploaded_whole_and_a_device_refused(emulator, cache_dir, tmp_path):
    content = os.urandom(300 * 1024)  # more than a pipe holds at once
    proc = subprocess.run([_binary(), "--server", emulator.server, "upload", "/dev/stdin"],
                          env=client_env(emulator, cache_dir), input=content, capture_output=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr
    m = re.fullmatch(r"PackageUrl: \S+/pelor/tavor-packages/(packages/\S+/stdin)\n", proc.stdout.decode())
    assert m, proc.stdout
    [obj] = stored(emulator, m.group(1))
    assert obj["size"] == len(content) and obj["md5"] == hashlib.md5(content).hexdigest()

    code, out, err = run_plain(emulator, cache_dir, tmp_path, "upload", "/dev/null")
    assert (code, out, err) == (1, "", "error: /dev/null is a character device; upload takes a "
                                "regular file or a pipe\n")
