"""The one exception the package raises for the library's failures."""


class Error(Exception):
    """A call into the library failed.

    ``code`` is the library's error code (1 open, 2 seek, 3 format, 6 no
    handle, 9 undecodable, 10 memory, 65535 other: what q9_GetErrorInfo and
    the write calls return; the editing calls, which return no code of their
    own, use 3 for a kind they refuse and 10 for a failure to allocate) and
    ``reason`` the library's own words for it, or the code's meaning when the
    library had nothing more to say.
    """

    WORDS = {
        1: "could not be opened or created",
        2: "could not be positioned",
        3: "not the expected format, damaged or not supported",
        6: "the image could not be locked",
        9: "recognised but cannot be decoded",
        10: "out of memory",
        65535: "a header could not be read or written whole, or the codec failed",
    }

    def __init__(self, code, reason="", path=None):
        self.code = code
        self.reason = reason or self.WORDS.get(code, "unknown failure")
        self.path = path
        where = f"{path}: " if path else ""
        super().__init__(f"{where}{self.reason} (error {code})")

    def __reduce__(self):
        return (Error, (self.code, self.reason, self.path))
