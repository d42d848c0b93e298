"""The layer check of core/: includes point only to folders below."""
import os
import subprocess
import sys

import pytest

# A check of the source tree: no build of the module changes it.
pytestmark = pytest.mark.plain_only

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "tools", "check_layers.py")


def run(core):
    return subprocess.run([sys.executable, SCRIPT, str(core)], capture_output=True, text=True)


def write(core, rel, text):
    path = core / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


# A sound tree: each file includes its own folder and folders below it.
SOUND = {
    "model/geometry.hpp": "#pragma once\n#include <span>\n",
    "utils/matrix.hpp": '#include "model/geometry.hpp"\n',
    "interp/interpreter.hpp": '#include "interp/device.hpp"\n#include "document/page.hpp"\n',
    "arena/page_arena.hpp": '#include "utils/matrix.hpp"\n',
    "layout/table/collector.hpp": '#include "arena/page_arena.hpp"\n',
    "device/page_aggregator.hpp": '#include "interp/interpreter.hpp"\n#include "layout/layout.hpp"\n',
    "converter/text.hpp": '#include "device/page_aggregator.hpp"\n',
    "api/process.hpp": '#include "converter/text.hpp"\n#include <vector>\n',
}


def test_the_tree_keeps_its_layers():
    result = run(os.path.join(ROOT, "core"))
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_sound_tree_passes(tmp_path):
    for rel, text in SOUND.items():
        write(tmp_path, rel, text)
    result = run(tmp_path)
    assert result.returncode == 0, result.stdout
    assert result.stdout == ""


# One upward include for each pair of folders that once reached each other;
# the line number shows the report names the line, not only the file.
@pytest.mark.parametrize(
    "rel, text, line, target",
    [
        ("interp/interpreter.hpp", '#pragma once\n#include "converter/base.hpp"\n', 2, "converter/base.hpp"),
        ("layout/table/edge_probe.cpp", '#include "layout/table/types.hpp"\n#include "device/edge_probe.hpp"\n', 2, "device/edge_probe.hpp"),
        ("layout/table/edge_probe.cpp", '\n\n#include "converter/base.hpp"\n', 3, "converter/base.hpp"),
        ("arena/materialize.hpp", '#include "arena/page_arena.hpp"\n#include "layout/layout.hpp"\n', 2, "layout/layout.hpp"),
        ("model/graphics_state.hpp", '#include "model/bytes.hpp"\n#include "utils/matrix.hpp"\n', 2, "utils/matrix.hpp"),
        ("model/graphics_state.cpp", '  #  include "utils/text.hpp"\n', 1, "utils/text.hpp"),
        ("parser/lexer.cpp", '#include "codec/flate.hpp"\n', 1, "codec/flate.hpp"),
    ],
)
def test_an_upward_include_fails_naming_file_and_line(tmp_path, rel, text, line, target):
    for r, t in SOUND.items():
        write(tmp_path, r, t)
    write(tmp_path, rel, text)
    result = run(tmp_path)
    assert result.returncode == 1
    reported = [l for l in result.stdout.splitlines() if target in l]
    assert len(reported) == 1, result.stdout
    assert reported[0].startswith(f"{os.path.join(os.path.relpath(tmp_path), rel)}:{line}: ")


def test_unknown_folders_are_reported(tmp_path):
    write(tmp_path, "model/a.hpp", "")
    write(tmp_path, "extras/b.hpp", '#include "model/a.hpp"\n')
    result = run(tmp_path)
    assert result.returncode == 1
    assert "extras" in result.stdout and "not in the layer table" in result.stdout
