"""Numbers whose conversions run Python code: the values that the module's
integer and float conversions meet besides int and float."""


def _result(value):
    """`value`, or a new instance when it is an exception class (raising one
    instance again and again would grow its traceback, not the module)."""
    if isinstance(value, type) and issubclass(value, BaseException):
        raise value("raised by a conversion hook")
    return value


class Index:
    """Converts through __index__ only, to `value` (or raises it)."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return _result(self.value)


class Floaty:
    """Converts through __float__ only, to `value` (or raises it)."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return _result(self.value)
