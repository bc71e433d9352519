#pragma once
// Numpy arrays as the tables the files would give, read through the buffer protocol: no text, no
// temporary file. Row r, column j of an array lands where the reader puts line r + 1, field j + 1.

#include <pybind11/numpy.h>

#include <optional>

#include "app/search_case.h"

using namespace quadseek;

namespace py = pybind11;

// bins or target: a 1-D array is one column (one value per line), a 2-D one rows x columns, a
// number one row of one field.
NumericTable tableOfValues(const py::handle& values, const char* what);

// points: an (N, 3) array of x, y, cluster id (more columns are read and left out as in a file), or a
// tuple (x, y, ids) of three 1-D arrays of one length.
NumericTable tableOfPoints(const py::handle& points);

// image_size (W, H), two whole numbers from 1 to maxCoordinate, none of the points beyond it; nothing
// for None.
std::optional<ImageSize> imageSizeOf(const py::handle& imageSize, const NumericTable& points);

// A table as the 2-D array (rows x columns) of its values.
py::array_t<double> arrayOfTable(const NumericTable& table);
