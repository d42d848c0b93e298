#!/usr/bin/env bash
# Sets everything up (install.sh does only what is missing or out of date, and
# reports on stderr, so stdout is the main job's alone), then runs the main job
# on a PDF (the bundled sample by default): its text, its tables as rows and its
# images written to a folder: bash tools/demo.sh [-p PASSWORD] [--images DIR] [file.pdf]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/install.sh"
exec "${PYTHON:-python3}" "$root/tools/demo.py" "$@"
