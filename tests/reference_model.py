"""Pure-Python model of the module's three computations, for differential tests.

Owns: the dictionary route (`get_DAG_and_calc`), the trie route (`PrefixDict`)
and HMM decoding with its once-per-process model cache (`HmmProcess`), plus the
value conversions they share.  It is written independently of the C++
sources, so that a disagreement points at one of the two.

Invariants the model keeps so that results can be compared bit for bit:
  * every floating-point expression is evaluated in the same order, in IEEE
    double precision, as the native code documents it;
  * logarithms follow the C library (log 0 is -inf, log of a negative or NaN
    is NaN) instead of raising like math.log;
  * integer and float conversions read exactly what CPython's PyLong_AsLong,
    PyNumber_Index and PyFloat_AsDouble read, and call the same hooks in the
    same order, so that a value's side effects (a log of hook calls) match;
  * dictionaries are read only through the base dict's own lookup and
    iteration, never through a subclass's overrides.
"""

import math
import operator
import warnings

MIN_LOG_PROB = -3.14e100
MAX_CANDIDATES = 12
_INT64_MIN = -(2 ** 63)
_INT64_MAX = 2 ** 63 - 1

_ABSENT = object()


# --------------------------------------------------------------------------
# Conversions
# --------------------------------------------------------------------------

def c_log(x):
    """Natural logarithm with the C library's IEEE results and no errors."""
    x = float(x)
    if x != x or x < 0.0:
        return math.nan
    if x == 0.0:
        return -math.inf
    if x == math.inf:
        return math.inf
    return math.log(x)


def _type_slot(tp, name):
    """The special method `name` as the type's slot sees it (MRO lookup)."""
    for klass in tp.__mro__:
        if name in klass.__dict__:
            return klass.__dict__[name]
    return None


def int_conversion(value):
    """A signed 64-bit integer read as PyLong_AsLong / PyNumber_Index do.

    An int (or subclass, bool included) is read directly, without calling any
    hook it overrides; anything else goes through its __index__.  Raises what
    CPython raises: the hook's exception, TypeError, or OverflowError.
    """
    if isinstance(value, int):
        number = int.__index__(value)
    else:
        number = operator.index(value)
        # __index__ may hand back an int subclass; its stored value counts.
        number = int.__index__(number)
    if not _INT64_MIN <= number <= _INT64_MAX:
        raise OverflowError("Python int too large to convert to C long")
    return number


def _float_as_double(value):
    """PyFloat_AsDouble: a float subclass's stored value, else __float__,
    else __index__, else TypeError."""
    if isinstance(value, float):
        return float.__float__(value)
    tp = type(value)
    nb_float = _type_slot(tp, "__float__")
    if nb_float is None:
        if _type_slot(tp, "__index__") is not None:
            return int.__float__(int.__index__(operator.index(value)))
        raise TypeError(f"must be real number, not {tp.__name__}")
    result = nb_float(value)
    if type(result) is float:
        return result
    if isinstance(result, float):
        warnings.warn(_non_float_text(tp, result, DeprecationWarning), DeprecationWarning)
        return float.__float__(result)
    raise TypeError(_non_float_text(tp, result, TypeError))


def _non_float_text(tp, result, kind):
    """The interpreter's own text for a __float__ that returned `result`.

    Its wording differs between versions (3.15 names types with their module),
    so it is read off the interpreter: a stand-in type with the same names
    returns the same object to math.fabs, which reads its argument through
    PyFloat_AsDouble like the module does. The caller's __float__ is not
    called again, so every hook runs as often as in the module."""
    stand_in = type(tp.__name__, (), {"__float__": lambda self: result})
    stand_in.__qualname__ = tp.__qualname__
    stand_in.__module__ = tp.__module__
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            math.fabs(stand_in())
        except TypeError as exc:
            if kind is TypeError:
                return str(exc)
            raise
    assert kind is DeprecationWarning and caught, caught
    return str(caught[0].message)


def float_conversion(value):
    """An exact float is read directly; anything else as PyFloat_AsDouble."""
    if type(value) is float:
        return value
    return _float_as_double(value)


def dict_lookup(mapping, key):
    """PyDict_GetItemWithError: the dict's own table, no __missing__ or
    overridden __getitem__; exceptions from key comparison pass on."""
    return dict.get(mapping, key, _ABSENT)


def _type_mismatch(obj, target):
    return TypeError(
        f"'{type(obj).__qualname__}' object cannot be converted to '{target}'"
    )


def _convert_argument(name, convert, obj):
    try:
        return convert(obj)
    except TypeError as exc:
        if type(exc) is not TypeError:
            raise
        raise TypeError(f"argument '{name}': {exc}") from exc.__cause__


def _as_text(obj):
    """str conversion: the code points of a str (or subclass) that has a
    UTF-8 form; UnicodeEncodeError for a lone surrogate."""
    if not isinstance(obj, str):
        raise _type_mismatch(obj, "PyString")
    text = str.__str__(obj)
    text.encode("utf-8")
    return text


def _as_dict(obj):
    if not isinstance(obj, dict):
        raise _type_mismatch(obj, "PyDict")
    return obj


def _as_list(obj):
    if not isinstance(obj, list):
        raise _type_mismatch(obj, "PyList")
    return obj


def _checked_items(mapping):
    """Walk a dict's own items the way the native walks do: before every
    fetch but the first, a size change or more items than the dict held at
    the start ends the walk with RuntimeError."""
    expected = dict.__len__(mapping)
    items = iter(dict.items(mapping))
    fetched = 0
    while True:
        if fetched:
            if dict.__len__(mapping) != expected:
                raise RuntimeError("dictionary changed size during iteration")
            if fetched > expected:
                raise RuntimeError("dictionary keys changed during iteration")
        try:
            item = next(items)
        except StopIteration:
            return
        fetched += 1
        yield item


# --------------------------------------------------------------------------
# Dictionary route
# --------------------------------------------------------------------------

def word_test(value):
    """Whether a dictionary value makes its fragment a candidate word."""
    try:
        return int_conversion(value) != 0
    except BaseException:
        pass
    try:
        return float_conversion(value) != 0.0  # NaN passes
    except BaseException:
        pass
    return bool(value)  # an exception here fails the whole call


def _log_frequency(value):
    if value is _ABSENT:
        return 0.0
    try:
        count = int_conversion(value)
    except BaseException:
        return 0.0
    return c_log(float(count if count != 0 else 1))


def dictionary_dag(freq, text):
    """Candidate ends per start, scanning until a fragment is no key."""
    n = len(text)
    dag = []
    for start in range(n):
        ends = []
        stop = start + 1
        while len(ends) < MAX_CANDIDATES:
            value = dict_lookup(freq, text[start:stop])
            if value is _ABSENT:
                break
            if word_test(value):
                ends.append(stop - 1)
            stop += 1
            if stop == n + 1:
                break
        dag.append(ends or [start])
    return dag


def get_DAG_and_calc(freq, sentence, route, total):
    """Append the route of `sentence` to `route`; return None."""
    freq = _convert_argument("freq", _as_dict, freq)
    text = _convert_argument("sentence", _as_text, sentence)
    route = _convert_argument("route", _as_list, route)
    total = _convert_argument("total", float_conversion, total)
    n = len(text)
    if n == 0:
        route.append(0)
        return None
    dag = dictionary_dag(freq, text)
    log_total = c_log(total)
    score = [0.0] * (n + 1)
    ends = [0] * (n + 1)
    for i in range(n - 1, -1, -1):
        best, best_end = MIN_LOG_PROB, i
        for end in dag[i]:
            lf = _log_frequency(dict_lookup(freq, text[i:end + 1]))
            candidate = (lf - log_total) + score[end + 1]
            if candidate >= best:
                best, best_end = candidate, end
        score[i] = best
        ends[i] = best_end
    for element in ends:
        route.append(element)
    return None


# --------------------------------------------------------------------------
# Prefix trie and trie route
# --------------------------------------------------------------------------

class PrefixDict:
    """The trie: node 0 is the root; `children[n]` maps a character to a node
    number, `frequency[n]` is the int64 value of the key ending at n."""

    def __init__(self, freq, total):
        freq = _convert_argument("freq", _as_dict, freq)
        total = _convert_argument("total", float_conversion, total)
        self.log_total = c_log(total)
        self.children = [{}]
        self.frequency = [0]
        for key, value in _checked_items(freq):
            text = _as_text(key)
            try:
                count = int_conversion(value)
            except BaseException:
                count = 0
            node = 0
            for char in text:
                child = self.children[node].get(char)
                if child is None:
                    child = len(self.children)
                    self.children.append({})
                    self.frequency.append(0)
                    self.children[node][char] = child
                node = child
            self.frequency[node] = count

    def dag(self, text):
        """Candidates (end, frequency) per start; walks on through prefixes."""
        n = len(text)
        dag = []
        for start in range(n):
            candidates = []
            node = 0
            pos = start
            while True:
                children = self.children[node]
                if not children:
                    break
                child = children.get(text[pos])
                if child is None:
                    break
                node = child
                if self.frequency[node] > 0:
                    candidates.append((pos, self.frequency[node]))
                    if len(candidates) == MAX_CANDIDATES:
                        break
                if pos == n - 1:
                    break
                pos += 1
            dag.append(candidates or [(start, 1)])
        return dag

    def get_dag_and_calc(self, sentence):
        text = _convert_argument("sentence", _as_text, sentence)
        n = len(text)
        if n == 0:
            return [0]
        dag = self.dag(text)
        score = [0.0] * (n + 1)
        route = [0] * (n + 1)
        for i in range(n - 1, -1, -1):
            best, best_end = MIN_LOG_PROB, i
            for end, count in dag[i]:
                weight = c_log(float(count)) - self.log_total
                candidate = score[end + 1] + weight
                if candidate >= best:
                    best, best_end = candidate, end
            score[i] = best
            route[i] = best_end
        return route


# --------------------------------------------------------------------------
# HMM intake, cache and Viterbi decoding
# --------------------------------------------------------------------------

# state character -> (first, second, fallback) predecessor characters
PREV_STATES = {"B": ("E", "S", "S"), "E": ("B", "M", "M"), "M": ("M", "B", "M")}
_OTHER_PREV = ("S", "E", "S")


def _value_rule(value):
    try:
        return float_conversion(value)
    except BaseException:
        return MIN_LOG_PROB


class HmmModel:
    """Dense tables of one converted model; never changed once built."""

    def __init__(self, states, start_p, trans_p, emit_p):
        chars = list(states)
        size = len(chars)
        self.state_chars = chars
        self.state_index = {char: i for i, char in enumerate(chars)}
        self.start = [MIN_LOG_PROB] * size
        for i, char in enumerate(chars):
            value = dict_lookup(start_p, char)
            if value is not _ABSENT:
                self.start[i] = _value_rule(value)
        self.trans = [[MIN_LOG_PROB] * size for _ in range(size)]
        for i, char in enumerate(chars):
            row = dict_lookup(trans_p, char)
            if row is _ABSENT:
                continue
            if not isinstance(row, dict):
                raise _type_mismatch(row, "PyDict")
            for j, other in enumerate(chars):
                value = dict_lookup(row, other)
                if value is not _ABSENT:
                    self.trans[i][j] = _value_rule(value)
        self.emit = []
        for char in chars:
            table = {}
            source = dict_lookup(emit_p, char)
            if source is not _ABSENT:
                if not isinstance(source, dict):
                    raise _type_mismatch(source, "PyDict")
                for key, value in _checked_items(source):
                    key = _as_text(key)
                    if not key:
                        continue
                    first = key[0]
                    table[first] = _value_rule(value)
            self.emit.append(table)

    def decode(self, text):
        """(best log-probability, list of state characters) for `text`."""
        steps, size = len(text), len(self.state_chars)
        if steps == 0 or size == 0:
            return 0.0, []
        index = self.state_index
        rows = [PREV_STATES.get(char, _OTHER_PREV) for char in self.state_chars]
        first = [index.get(row[0]) for row in rows]
        second = [index.get(row[1]) for row in rows]
        fallback = [index.get(row[2], s) for s, row in enumerate(rows)]

        def emission(state, char):
            return self.emit[state].get(char, MIN_LOG_PROB)

        score = [[emission(s, text[0]) + self.start[s] for s in range(size)]]
        backptr = [list(range(size))]
        for t in range(1, steps):
            previous = score[t - 1]
            row_score, row_back = [], []
            for s in range(size):
                e = emission(s, text[t])
                best, choice = MIN_LOG_PROB, None
                for p in (first[s], second[s]):
                    if p is None:
                        continue
                    candidate = (previous[p] + self.trans[p][s]) + e
                    if candidate > best:
                        best, choice = candidate, p
                if choice is None:
                    row_score.append(MIN_LOG_PROB)
                    row_back.append(fallback[s])
                else:
                    row_score.append(best)
                    row_back.append(choice)
            score.append(row_score)
            backptr.append(row_back)
        end_e = index.get("E", 0)
        end_s = index.get("S", 0)
        last = end_s if score[-1][end_s] > score[-1][end_e] else end_e
        probability = score[-1][last]
        path = [None] * steps
        state = last
        for t in range(steps - 1, -1, -1):
            path[t] = self.state_chars[state]
            state = backptr[t][state]
        return probability, path


class HmmProcess:
    """One process's view of `_viterbi`: the first model built is kept."""

    def __init__(self):
        self.cached = None

    def viterbi(self, obs, states, start_p, trans_p, emit_p):
        text = _convert_argument("obs", _as_text, obs)
        state_text = _convert_argument("states", _as_text, states)
        start_p = _convert_argument("start_p", _as_dict, start_p)
        trans_p = _convert_argument("trans_p", _as_dict, trans_p)
        emit_p = _convert_argument("emit_p", _as_dict, emit_p)
        if self.cached is None:
            built = HmmModel(state_text, start_p, trans_p, emit_p)
            # A call made while this one was building may have stored first.
            if self.cached is None:
                self.cached = built
        return self.cached.decode(text)
