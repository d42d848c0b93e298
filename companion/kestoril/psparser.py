"""PostScript-level name objects."""

from typing import Union


class PSObject:
    """Base class of PostScript-level objects."""


class PSLiteral(PSObject):
    """A literal name such as /Type. ``name`` is kept as given (bytes or str)."""

    __slots__ = ("name",)

    def __init__(self, name: Union[bytes, str]) -> None:
        self.name = name

    def __repr__(self) -> str:
        name = self.name
        if isinstance(name, bytes):
            name = name.decode("utf-8", "replace")
        return "/%s" % name


class PSKeyword(PSObject):
    """A bare keyword such as obj or BT."""

    __slots__ = ("name",)

    def __init__(self, name: bytes) -> None:
        self.name = name

    def __repr__(self) -> str:
        name = self.name
        if isinstance(name, bytes):
            name = name.decode("utf-8", "replace")
        return "/%s" % name
