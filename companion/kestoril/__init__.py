"""Companion package of marlven.

Supplies the exception and object classes that callers of the mirrored API
expect, and the directory of generated CMap data files (``cmap/``).
"""

try:
    # The build writes it with marlven's version: one version for the wheel.
    from kestoril._version import __version__
except ImportError:  # this source folder, not built
    __version__ = "0+unbuilt"
