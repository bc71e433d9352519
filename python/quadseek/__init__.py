"""Quadseek for Python: the best axis-aligned box for one object class in one image.

    import numpy as np, quadseek
    points = np.array([[x, y, cluster_id], ...])        # 1-based positions, as in a cluster file
    best, = quadseek.search(points, bins=[10, 20, 30], target=[2, 1, 0])
    best.score, best.box                                # box: (x1, y1, x2, y2), 1-based, inclusive

The searches are the command line's own (the same library), and every run the command line refuses
raises ValueError with its message. The GIL is released while a search runs, so a thread pool
searches several images at once.
"""

import numbers
import operator
import os
import warnings
from typing import TYPE_CHECKING, NamedTuple, Tuple

if TYPE_CHECKING:  # numpy is named in annotations only; importing quadseek does not import it
    import numpy

try:
    from . import _quadseek
except ImportError as e:
    if getattr(e, "name", None) not in ("quadseek._quadseek", "quadseek"):
        raise
    # This is the package's source folder (python/quadseek, first on the path from python/): its
    # compiled part is in a built or installed quadseek further along the path, if any.
    import pkgutil
    __path__ = pkgutil.extend_path(__path__, __name__)
    try:
        from . import _quadseek
    except ImportError:
        raise ImportError(f"quadseek's compiled part is not beside {os.path.dirname(__file__)}: import it "
                          "from the build (PYTHONPATH=build/python after the README's first command) or "
                          "install it (see docs/install.md)") from None

__version__ = _quadseek.__version__
__all__ = ["search", "read_case", "Result", "Case", "ALGORITHMS", "KERNELS"]

# name -> the number -a or -k takes: each choice's name first, then the other spellings the usage
# text and the docs use ("i-ess", "chi^2"). Names are read whatever their case.
ALGORITHMS = dict(_quadseek.algorithm_names)
KERNELS = dict(_quadseek.kernel_names)
_INT_RANGE = (-2**31, 2**31 - 1)


class Result(NamedTuple):
    """One box, as one result line of the command line gives it."""
    score: float
    box: Tuple[int, int, int, int]  # x1, y1, x2, y2: 1-based, inclusive
    ms: float                       # time the search took
    peak_mib: float                 # peak resident memory of the process
    count: int                      # the search's count of its work


class Case(NamedTuple):
    """The three inputs of a search, as the command line reads them from files."""
    points: "numpy.ndarray"  # rows x columns of the cluster file
    bins: "numpy.ndarray"    # the feature list, rows x columns as in its file
    target: "numpy.ndarray"  # the class histogram, the same shape


def _first_names(names):
    """Each number's first name: the one lists give."""
    first = {}
    for name, number in names.items():
        first.setdefault(number, name)
    return first


def _number(value, names, what):
    if isinstance(value, str):
        if value.lower() not in names:
            listed = ", ".join(_first_names(names).values())
            raise ValueError(f"unknown {what} {value!r}: one of {listed}, or its number")
        return names[value.lower()]
    number = operator.index(value)
    return min(max(number, _INT_RANGE[0]), _INT_RANGE[1])  # clamped as the command line's numbers are


def _algorithm(value):
    """-a's number; the command line reads any other number as an unknown one, Python refuses it here."""
    number = _number(value, ALGORITHMS, "algorithm")
    if not isinstance(value, str) and operator.index(value) not in _first_names(ALGORITHMS):
        accepted = ", ".join(f"{n} ({name})" for n, name in sorted(_first_names(ALGORITHMS).items()))
        raise ValueError(f"unknown algorithm {operator.index(value)}: one of {accepted}, or its name")
    return number


def _whole(value):
    return operator.index(value)


def _real(value):
    if not isinstance(value, numbers.Real):
        raise TypeError(f"must be a real number or None, not {type(value).__name__}")
    return float(value)


def _fraction(value):
    """A string as its text, which the command line's rules for -o read; a real number as a float."""
    return value if isinstance(value, str) else _real(value)


# Keyword of search() -> how its value becomes the number the module takes for the switch it
# stands for (-n, -t, -o, -j), whose checks and messages are the command line's
# (src/app/series_options.h). A new switch is one more row here, its keyword in search()'s
# signature and its argument in the module's search.
_SWITCHES = {"max_boxes": _whole, "threshold": _real, "overlap": _fraction, "threads": _whole}


def _switches(values):
    numbers_given = {}
    for keyword, value in values.items():
        try:
            numbers_given[keyword] = None if value is None else _SWITCHES[keyword](value)
        except TypeError as e:
            raise TypeError(f"{keyword} {e}") from None
    return numbers_given


def _seconds(timeout):
    if timeout is None:
        return -1.0
    if not isinstance(timeout, numbers.Real) or isinstance(timeout, bool):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if not float(timeout) >= 0:
        raise ValueError(f"timeout must be a number of seconds from 0 up, not {timeout!r}")
    return float(timeout)


def search(points, bins, target, algorithm="ess", kernel="chi2", max_boxes=1, threshold=None, overlap=None,
           image_size=None, timeout=None, threads=1):
    """The best boxes of one image, as a list of Result.

    points: an (N, 3) integer array of x, y, cluster id (1-based, as in the cluster file), or a tuple
    (x, y, ids) of three 1-D arrays. bins: the cluster ids of the histogram's bins. target: the class
    histogram, one value per bin. algorithm: "ess", "arcs", "exhaustive", "iess", "cess" or the number
    -a takes; kernel: "chi2", "weighted-chi2" or the number -k takes. max_boxes, threshold and
    overlap mean what -n, -t and -o mean (overlap: a number or its decimal text, at most 6 places);
    threads what -j means (0: every core the process may run on; the results are the same).
    image_size=(W, H) sets the extents as a point at (W, H) in no bin would (otherwise they are the
    largest coordinates). timeout: seconds after which the search ends with TimeoutError.
    Runs the command line refuses raise ValueError with its message; Ctrl-C raises KeyboardInterrupt
    within a second, in every thread searching. The ValueError of a series that meets the memory
    guard after some boxes, and the TimeoutError, hold the boxes found before as .boxes.
    """
    switches = _switches({keyword: value for keyword, value in locals().items() if keyword in _SWITCHES})
    try:
        lines = _quadseek.search(points, bins, target, _algorithm(algorithm), _number(kernel, KERNELS, "kernel"),
                                 image_size=image_size, timeout=_seconds(timeout), **switches)
    except (ValueError, TimeoutError, KeyboardInterrupt) as e:
        if hasattr(e, "boxes"):
            e.boxes = [Result(*line) for line in e.boxes]
        raise
    return [Result(*line) for line in lines]


def read_case(clusters, features, hist):
    """The cluster file, feature list and class histogram read with the command line's reader.

    Returns a Case of three float arrays for search(*case). A file that cannot be read raises
    ValueError with the command line's message; fields that are not wholly numbers warn as it does.
    """
    points, bins, target, notes = _quadseek.read_case(os.fspath(clusters), os.fspath(features), os.fspath(hist))
    for note in notes.splitlines():
        warnings.warn(note.removeprefix("quadseek: warning: "), stacklevel=2)
    return Case(points, bins, target)
