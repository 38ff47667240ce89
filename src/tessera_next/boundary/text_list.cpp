// read_texts: iteration with a strong reference per item, and the conversion of each.
#include "boundary/text_list.h"

#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"

namespace tessera::boundary {

// Draws items from the iterable one at a time, checks that each is a str and widens its code
// points into a vector of its own.
bool read_texts(PyObject* iterable, std::vector<std::vector<char32_t>>* out) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(iterable));
  if (!iterator) return fail_from_interpreter();
  for (Py_ssize_t position = 0;; ++position) {
    PyRef item = PyRef::steal(PyIter_Next(iterator.get()));
    if (!item) {
      // Null means either the end or a failed iteration; only a pending exception tells them
      // apart.
      if (PyErr_Occurred()) return false;
      return true;
    }
    CodePoints units;
    // Positions count from 0: ["a", 3] gives "item 1: 'int' object is not a str".
    if (!PyUnicode_Check(item.get())) {
      return raise_message(PyExc_TypeError, "item %zd: '%s' object is not a str", position,
                           Py_TYPE(item.get())->tp_name);
    }
    if (!to_code_points(item.get(), &units)) return false;
    std::vector<char32_t> text(units.length);
    units.visit([&](const auto* data) {
      for (std::size_t i = 0; i < units.length; ++i) text[i] = static_cast<char32_t>(data[i]);
    });
    out->push_back(std::move(text));
  }
}

}  // namespace tessera::boundary
