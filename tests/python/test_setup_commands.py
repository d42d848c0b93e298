"""The two set-up commands answer --help at once: before anything is
installed or built, as on a fresh clone."""

import os
import pathlib
import shutil
import subprocess
import time

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("script, options", [
    ("demo.sh", ["-p PASSWORD", "--images DIR", "file.pdf", "--help"]),
    ("run-tests.sh", ["--help", "CI_FULL=1"]),
])
@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help_prints_usage_before_any_set_up(script, options, flag, tmp_path):
    # A clone with nothing built, whose every set-up step would leave a mark:
    # the install script and each program it or the builds run.
    clone = tmp_path / "clone"
    (clone / "tools").mkdir(parents=True)
    shutil.copy(REPO / "tools" / script, clone / "tools" / script)
    marks = tmp_path / "marks"
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name in ("apt-get", "sudo", "cmake", "ninja", "pip", "pip3", "python3", "nproc", "ctest"):
        fake = bin_dir / name
        fake.write_text(f"#!/bin/sh\necho {name} >> {marks}\n")
        fake.chmod(0o755)
    (clone / "tools" / "install.sh").write_text(f"echo install.sh >> {marks}\n")
    (clone / "tools" / "demo.py").write_text(f"open({str(marks)!r}, 'a').write('demo.py')\n")
    env = dict(os.environ, PATH=f"{bin_dir}:/usr/bin:/bin", PYTHON=str(bin_dir / "python3"))
    start = time.monotonic()
    done = subprocess.run(["bash", f"tools/{script}", flag], cwd=clone, env=env, capture_output=True, text=True,
                          timeout=60)
    elapsed = time.monotonic() - start
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout.startswith(f"Usage: bash tools/{script}"), done.stdout
    assert all(option in done.stdout for option in options), done.stdout
    assert elapsed < 1.0
    assert not marks.exists(), marks.read_text()
    assert sorted(p.name for p in clone.rglob("*")) == sorted(["tools", "install.sh", "demo.py", script])
