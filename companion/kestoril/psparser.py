"""PostScript-level name objects."""

from typing import Union


class PSObject:
    """Base class of PostScript-level objects."""


class _PSName(PSObject):
    """A name kept as given (bytes or str); its repr is "/" and the name."""

    __slots__ = ("name",)

    def __init__(self, name: Union[bytes, str]) -> None:
        self.name = name

    def __repr__(self) -> str:
        name = self.name
        if isinstance(name, bytes):
            name = name.decode("utf-8", "replace")
        return "/%s" % name


class PSLiteral(_PSName):
    """A literal name such as /Type."""

    __slots__ = ()


class PSKeyword(_PSName):
    """A bare keyword such as obj or BT."""

    __slots__ = ()
