#!/usr/bin/env bash
if [ "${1-}" = "--help" ] || [ "${1-}" = "-h" ]; then
  cat <<'USAGE'
Usage: bash tools/demo.sh [-p PASSWORD] [--images DIR] [file.pdf]

Sets everything up (Debian packages through apt-get, Python packages from
PyPI, the build and install of the module; only what is missing or out of
date), then runs the main job on a PDF: its pages, its text, its tables as
rows and its images written as files.

Arguments:
  file.pdf              the PDF to read (default: samples/sample.pdf)
Options:
  -p, --password PASSWORD
                        the password of an encrypted PDF
  --images DIR          folder the images are written into (created if
                        missing; default: a new temporary folder)
  -h, --help            print this and exit, setting nothing up
Environment:
  PYTHON=python3        the interpreter to install into and run with
USAGE
  exit 0
fi
# Sets everything up (install.sh does only what is missing or out of date, and
# reports on stderr, so stdout is the main job's alone), then runs the main job
# on a PDF (the bundled sample by default): its text, its tables as rows and its
# images written to a folder: bash tools/demo.sh [-p PASSWORD] [--images DIR] [file.pdf]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/install.sh"
exec "${PYTHON:-python3}" "$root/tools/demo.py" "$@"
