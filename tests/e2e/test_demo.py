"""The demo as a newcomer sees it: plain text when not on a terminal, every echoed command
pasteable, and a way to keep the emulator for trying commands by hand."""
import os
import pathlib
import re
import shutil
import signal
import subprocess

from conftest import ROOT, _binary


def test_demo_commands_paste_and_output_is_plain(emulator, tmp_path):
    # Standard error joins the output in order, as on a terminal.
    demo = subprocess.run([str(ROOT / "scripts" / "demo.sh"), _binary()], cwd=ROOT, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=300,
                          env={k: v for k, v in os.environ.items() if k != "TAVOR_DEMO_KEEP"})
    assert demo.returncode == 0, demo.stdout
    assert "\033" not in demo.stdout
    assert "TAVOR_DEMO_KEEP=1 make demo" in demo.stdout

    lines = demo.stdout.splitlines()
    commands = [(i, line[2:]) for i, line in enumerate(lines) if line.startswith("$ ")]
    assert len(commands) >= 6, demo.stdout
    env = dict(os.environ, TAVORCACHEDIR=str(tmp_path / "cache"), HOME=str(tmp_path),
               **{k: v for k, v in emulator.env.items() if isinstance(v, str)})
    for i, command in commands:
        if " get " not in f" {command} " and " api-resources " not in f" {command} ":
            continue
        if "KUBECONFIG=" in command:
            continue  # the stock kubectl through the tour's proxy, which ends with the tour
        # Pasted into a shell with the emulator's environment, the command runs as it did in
        # the demo: the same failure text, or success (and, for templates, the same text).
        pasted = subprocess.run(["bash", "-c", command], cwd=ROOT, env=env, capture_output=True,
                                text=True, timeout=120)
        shown = lines[i + 1] if i + 1 < len(lines) else ""
        if shown.lower().startswith("error"):
            assert pasted.stderr.splitlines()[0] == shown, (command, pasted)
        else:
            assert pasted.returncode == 0, (command, pasted)
            if "jsonpath=" in command:
                assert pasted.stdout.splitlines()[0] == shown, (command, pasted)


def test_kept_emulator_commands_paste_in_any_folder_and_share_the_tour_cache(tmp_path):
    demo = subprocess.run([str(ROOT / "scripts" / "demo.sh"), _binary()], cwd=ROOT, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=300,
                          env=dict(os.environ, TAVOR_DEMO_KEEP="1"))
    out = demo.stdout
    kept = re.search(r"The emulator keeps running \(process (\d+)\)", out)
    assert kept, out
    try:
        assert demo.returncode == 0, out
        hand_off = out[kept.end():out.index("Stop it with:")]
        commands = [line.strip() for line in hand_off.splitlines() if line.startswith("  ")]
        assert len(commands) >= 3, hand_off
        # Pasted into a fresh shell elsewhere, with nothing from the tour's environment.
        shell = subprocess.run(["bash", "-c", "\n".join(commands + ['echo "cache=$TAVORCACHEDIR"'])],
                               cwd=tmp_path, env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)},
                               capture_output=True, text=True, timeout=120)
        assert shell.returncode == 0 and "standalone" in shell.stdout, shell
        cache = pathlib.Path(shell.stdout.split("cache=")[1].strip())
        assert (cache / "discovery").is_dir(), shell.stdout
    finally:
        os.kill(int(kept.group(1)), signal.SIGTERM)
        stop = re.search(r"Stop it with: kill \d+ && rm -rf (\S+)", out)
        if stop:
            shutil.rmtree(stop.group(1), ignore_errors=True)
