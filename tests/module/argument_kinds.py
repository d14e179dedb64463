"""Arguments of the kinds a careless or clever caller passes, for the
module's tests, and a way to catch the warnings a call raises."""

import warnings


class IndexOnly(object):
    """An integer type of a library: it has __index__, as numpy's have."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly(object):
    """A number that converts to int but is no integer, as Decimal and
    Fraction are: taking it would truncate 2.5 to 2."""

    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


def quietly(fn, *args, **kwargs):
    """Calls fn with the RuntimeWarnings it raises recorded, not printed;
    returns its result and the warnings' texts."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fn(*args, **kwargs)
    return result, [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
