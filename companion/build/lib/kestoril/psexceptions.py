"""Exceptions raised by the PostScript-level parsers."""


class PSException(Exception):
    pass


class PSEOF(PSException):
    """The input ended where more was expected."""


class PSSyntaxError(PSException):
    """The input is not valid PostScript-level syntax."""


class PSTypeError(PSException):
    pass


class PSValueError(PSException):
    pass
