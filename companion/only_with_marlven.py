"""Build backend of the companion folder: it builds nothing.

`kestoril` ships inside the marlven wheel, with the CMap data the marlven
build generates. A second distribution of it would install a copy without
that data over the files marlven owns (and uninstalling either would break
the other), so every build hook stops with the way to install it.
"""

import sys

MESSAGE = (
    "kestoril is installed as part of marlven, with the CMap data its build generates: "
    "run `pip install .` at the root of the repository (the Debian package poppler-data must be installed)."
)


def _refuse(*_args, **_kwargs):
    print(MESSAGE, file=sys.stderr)
    raise SystemExit(1)


get_requires_for_build_wheel = get_requires_for_build_sdist = get_requires_for_build_editable = _refuse
build_wheel = build_sdist = build_editable = _refuse
