"""PDF-level object types."""

from typing import Any, Optional


class PDFObject:
    """Base class of PDF-level objects."""


class PDFObjRef(PDFObject):
    """An indirect reference to object ``objid`` of document ``doc``.

    Called as ``PDFObjRef(doc, objid)`` or ``PDFObjRef(doc, objid, genno)``;
    the generation number is accepted and ignored.
    """

    __slots__ = ("doc", "objid")

    def __init__(self, doc: Optional[Any], objid: int, _genno: Any = None) -> None:
        self.doc = doc
        self.objid = objid

    def __repr__(self) -> str:
        return "<PDFObjRef:%d>" % self.objid

    def resolve(self, default: Any = None) -> Any:
        """The object referred to, fetched from the document; ``default``
        when there is no document or it cannot be fetched."""
        if self.doc is None:
            return default
        try:
            return self.doc.getobj(self.objid)
        except Exception:
            return default
