"""Companion package of marlven.

Supplies the exception and object classes that callers of the mirrored API
expect, and the directory of generated CMap data files (``cmap/``).
"""

__version__ = "0.1.0"
