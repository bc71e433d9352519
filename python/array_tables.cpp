/*
 * Turns numeric Python arguments into NumericTable values and copies a table back out as a NumPy
 * array. Each incoming array is first screened for kinds that a cast to double would distort, then
 * cast, then copied into a table whose values are stored column after column. Points come either
 * as a tuple of three columns or as an array of rows, and shapes that could be misread are refused
 * with a Python exception. The optional image size is checked against a points table, so that
 * table has to be built first.
 */
#include "array_tables.h"

#include <algorithm>
#include <limits>
#include <string>

#include "input/point_image.h"

using namespace quadseek;

namespace {

using Doubles = py::array_t<double, py::array::forcecast>;

// Arrays whose values would become numbers only by a cast that loses what they say: a mask dropped,
// true read as 1, text parsed, an imaginary part cut off, objects converted one by one.
void refuseNonNumeric(const py::handle& object, const char* what) {
    // Tested on the original object, because the conversion below yields a plain array without the
    // mask.
    if (py::isinstance(object, py::module_::import("numpy.ma").attr("MaskedArray")))
        throw py::type_error(std::string(what) +
                             " must be a numeric array, not a masked array (its mask would be ignored)");
    // No element type is requested here, so the array keeps its own kind; after a cast to double,
    // a bool or complex input could no longer be told apart.
    const py::array array = py::array::ensure(object);
    if (!array) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + " must be a numeric array");
    }
    const char* kinds[][2] = {{"b", "bool"}, {"U", "str"}, {"S", "bytes"}, {"c", "complex"}, {"O", "object"}};
    for (const auto& [kind, name] : kinds)
        if (array.dtype().kind() == kind[0])
            throw py::type_error(std::string(what) + " must be a numeric array, not an array of " + name);
}

Doubles doublesOf(const py::handle& object, const char* what) {
    // A lone string would also be refused as an array of str; catching it first gives a message
    // that fits what the caller passed.
    if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object))
        throw py::type_error(std::string(what) + " must be a numeric array, not a string");
    refuseNonNumeric(object, what);
    // Forcecast lets integers and narrower floats through, but asks for no particular memory
    // order, so the result may be strided.
    Doubles array = Doubles::ensure(object);
    if (!array) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + " must be a numeric array");
    }
    return array;
}

NumericTable emptyTable(py::ssize_t rows, py::ssize_t columns, const char* what) {
    // Checked before the casts below, which would otherwise silently cut a larger count down to an
    // int.
    if (rows > std::numeric_limits<int>::max() || columns > std::numeric_limits<int>::max())
        throw py::value_error(std::string(what) + " has more rows or columns than an int can count");
    NumericTable table;
    table.rows = static_cast<int>(rows);
    table.columns = static_cast<int>(columns);
    table.filledColumns = rows > 0 ? table.columns : 0;  // an array has no line without a field
    table.values.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    table.status = ReadStatus::ok;
    return table;
}

double& at(NumericTable& table, py::ssize_t row, py::ssize_t column) {
    // Column-major: with 4 rows, row 1 of column 2 is at 1 + 2 * 4 = 9. Neither index is checked,
    // so callers must stay within rows and columns.
    return table.values[static_cast<std::size_t>(row) +
                        static_cast<std::size_t>(column) * static_cast<std::size_t>(table.rows)];
}

double at(const NumericTable& table, py::ssize_t row, py::ssize_t column) {
    return table.values[static_cast<std::size_t>(row) +
                        static_cast<std::size_t>(column) * static_cast<std::size_t>(table.rows)];
}

NumericTable tableOfColumns(const py::tuple& columns) {
    const Doubles x = doublesOf(columns[0], "points x"), y = doublesOf(columns[1], "points y"),
                  ids = doublesOf(columns[2], "points ids");
    // The dimension tests come first because shape(0) throws an index error of its own on a
    // zero-dimensional array.
    if (x.ndim() != 1 || y.ndim() != 1 || ids.ndim() != 1 || x.shape(0) != y.shape(0) || x.shape(0) != ids.shape(0))
        throw py::value_error("points given as (x, y, ids) must be three 1-D arrays of one length");
    NumericTable table = emptyTable(x.shape(0), 3, "points");
    const Doubles* parts[] = {&x, &y, &ids};
    for (py::ssize_t j = 0; j < 3; ++j) {
        const auto column = parts[j]->unchecked<1>();
        for (py::ssize_t r = 0; r < column.shape(0); ++r) at(table, r, j) = column(r);
    }
    return table;
}

// A tuple of three sequences of three reads both ways; three 1-D arrays are the columns, as documented.
void refuseAmbiguousTuple(const py::tuple& columns) {
    bool allArrays = true;
    for (const py::handle part : columns) {
        // One part that is not a sequence of exactly 3 settles the reading as columns, so nothing
        // is refused here. PySequence_Size may leave a Python error set, which is cleared before
        // returning.
        if (!PySequence_Check(part.ptr()) || py::isinstance<py::str>(part) || PySequence_Size(part.ptr()) != 3) {
            PyErr_Clear();
            return;
        }
        allArrays = allArrays && py::isinstance<py::array>(part);
    }
    // ((1, 2, 3), (4, 5, 6), (7, 8, 9)) ends here, and so does a mix of lists and arrays; only
    // when all three parts are arrays is the tuple taken as columns.
    if (!allArrays)
        throw py::value_error(
            "points is a tuple of three sequences of 3, which reads both ways: a tuple is read as "
            "the columns (x, y, ids), an array as rows of x, y, cluster id; pass np.array(points) "
            "for three points given as rows, or three 1-D arrays for the columns");
}

NumericTable tableOfRows(const py::handle& points) {
    const Doubles array = doublesOf(points, "points");
    if (array.ndim() != 2)
        throw py::value_error("points must be an (N, 3) array of x, y, cluster id, or a tuple (x, y, ids)");
    // A (3, 500) array is most likely x, y and ids laid out as rows, so it is refused with advice.
    // A (3, 3) array gives no such hint and is read as one point per row.
    if (array.shape(0) == 3 && array.shape(1) != 3) {
        const std::string n = std::to_string(array.shape(1));
        throw py::value_error("points is a (3, " + n + ") array, which is read as 3 points of " + n +
                              " fields (an array holds one point per row: x, y, cluster id); for " + n +
                              " points given as the rows x, y and ids, pass points.T or the tuple (x, y, ids)");
    }
    const auto rows = array.unchecked<2>();
    NumericTable table = emptyTable(rows.shape(0), rows.shape(1), "points");
    for (py::ssize_t j = 0; j < rows.shape(1); ++j)
        for (py::ssize_t r = 0; r < rows.shape(0); ++r) at(table, r, j) = rows(r, j);
    return table;
}

// A whole number from a Python int (or anything with __index__); false for anything else.
bool wholeNumber(const py::handle& v, long long& out) {
    // PyNumber_Index rejects floats, so 320.0 does not count as whole. It returns a new reference,
    // released once the value is read.
    PyObject* index = PyNumber_Index(v.ptr());
    if (index) {
        out = PyLong_AsLongLong(index);
        Py_DECREF(index);
    }
    // Covers both failures: no __index__, and a value too large for long long. The latter returns
    // -1, which is also a valid result, so only the error state tells them apart.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return index != nullptr;
}

}  // namespace

std::optional<ImageSize> imageSizeOf(const py::handle& imageSize, const NumericTable& table) {
    if (imageSize.is_none()) return std::nullopt;
    const std::string bad = "image_size must be (W, H), two whole numbers from 1 to " + std::to_string(maxCoordinate);
    // The string test is needed because a two-character str is also a sequence of length 2.
    if (!py::isinstance<py::sequence>(imageSize) || py::isinstance<py::str>(imageSize) || py::len(imageSize) != 2)
        throw py::value_error(bad);
    const py::sequence size = py::reinterpret_borrow<py::sequence>(imageSize);
    long long extent[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        if (!wholeNumber(size[static_cast<py::size_t>(i)], extent[i]) || extent[i] < 1 || extent[i] > maxCoordinate)
            throw py::value_error(bad);
    // A point beyond the size given would widen the image past it: say so rather than search another size.
    for (int r = 0; table.columns >= 2 && r < table.rows; ++r) {
        const double x = at(table, r, 0), y = at(table, r, 1);
        const auto beyond = [](double v, long long extent) {
            // The range tests run before the cast, since converting NaN or a huge double to an
            // integer is undefined; such values are not judged here. The fraction is dropped: with
            // an extent of 320, 320.9 still fits and 321.0 is beyond.
            return v >= 1 && v < maxCoordinate + 1 && static_cast<long long>(v) > extent;
        };
        if (beyond(x, extent[0]) || beyond(y, extent[1]))
            throw py::value_error("image_size (" + std::to_string(extent[0]) + ", " + std::to_string(extent[1]) +
                                  ") is smaller than the points: row " + std::to_string(r + 1) + " of points is at x " +
                                  std::to_string(static_cast<long long>(x)) + ", y " +
                                  std::to_string(static_cast<long long>(y)));
    }
    return ImageSize{static_cast<int>(extent[0]), static_cast<int>(extent[1])};
}

NumericTable tableOfValues(const py::handle& values, const char* what) {
    const Doubles array = doublesOf(values, what);
    if (array.ndim() > 2) throw py::value_error(std::string(what) + " must be a 1-D or 2-D array");
    // A scalar becomes a 1 by 1 table, and a 1-D array of n values becomes n rows of one column.
    const py::ssize_t rows = array.ndim() == 0 ? 1 : array.shape(0);
    const py::ssize_t columns = array.ndim() == 2 ? array.shape(1) : 1;
    NumericTable table = emptyTable(rows, columns, what);
    const double* data = array.data();
    // Strides are in bytes and can be negative, as for a reversed view, hence the char pointer
    // arithmetic below. In a row-major 2 by 3 array of doubles the steps are 24 and 8, so row 1,
    // column 2 is read at byte 40 and stored at index 1 + 2 * 2 = 5.
    const py::ssize_t step0 = array.ndim() >= 1 ? array.strides(0) : 0,
                      step1 = array.ndim() == 2 ? array.strides(1) : 0;
    for (py::ssize_t j = 0; j < columns; ++j)
        for (py::ssize_t r = 0; r < rows; ++r)
            at(table, r, j) =
                *reinterpret_cast<const double*>(reinterpret_cast<const char*>(data) + r * step0 + j * step1);
    return table;
}

NumericTable tableOfPoints(const py::handle& points) {
    // Only a tuple of exactly three parts is read as columns; a list of three, or a tuple of
    // another length, is read as rows.
    const bool columns = py::isinstance<py::tuple>(points) && py::len(points) == 3;
    if (columns) refuseAmbiguousTuple(py::reinterpret_borrow<py::tuple>(points));
    return columns ? tableOfColumns(py::reinterpret_borrow<py::tuple>(points)) : tableOfRows(points);
}

py::array_t<double> arrayOfTable(const NumericTable& table) {
    // A new NumPy array is row-major by default while the table is column-major, so values are
    // copied by index and not as one block.
    py::array_t<double> array({static_cast<py::ssize_t>(table.rows), static_cast<py::ssize_t>(table.columns)});
    auto out = array.mutable_unchecked<2>();
    for (py::ssize_t j = 0; j < table.columns; ++j)
        for (py::ssize_t r = 0; r < table.rows; ++r)
            out(r, j) = table.values[static_cast<std::size_t>(r) +
                                     static_cast<std::size_t>(j) * static_cast<std::size_t>(table.rows)];
    return array;
}
