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


def fresh(text):
    """A str that only the dictionary will reference (no shared constant),
    so that removing it from the dictionary frees it."""
    return "".join(list(text))


def own_key(mapping, value):
    """The key under which `mapping` holds `value` (by identity)."""
    return next(k for k, v in mapping.items() if v is value)


class Mutating:
    """A value whose conversion hook changes `mapping` by change(mapping,
    self) once, then converts to `value`."""

    def __init__(self, mapping, change, value):
        self.mapping, self.change, self.value = mapping, change, value

    def _run(self):
        change, self.change = self.change, None
        if change is not None:
            change(self.mapping, self)
        return self.value

    def __index__(self):
        return self._run()

    def __float__(self):
        return float(self._run())


class Recorder:
    """A value that notes each conversion in `seen`, converting to 1."""

    def __init__(self, seen):
        self.seen = seen

    def __index__(self):
        self.seen.append("converted")
        return 1

    def __float__(self):
        return float(self.__index__())
