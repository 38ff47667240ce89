"""Values whose conversions run Python code: the values that the module's
integer and float conversions meet besides int and float, and the exception
that is no Exception at all."""


class Halt(BaseException):
    """A caller's own exception outside Exception, like KeyboardInterrupt."""


def _result(value):
    """`value`; raised when it is an exception: an instance as it is (the same
    object each time), a class as a new instance (raising one instance again
    and again would grow its traceback, not the module)."""
    if isinstance(value, BaseException):
        raise value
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


class Successive:
    """Converts, through __index__ or __float__, to the next of `values` each
    time (or raises it); `conversions` counts the conversions."""

    def __init__(self, *values):
        self.values = list(values)
        self.conversions = 0

    def _next(self):
        self.conversions += 1
        return _result(self.values.pop(0))

    __index__ = _next
    __float__ = _next
