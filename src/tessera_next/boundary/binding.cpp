// Binding of arguments to parameters and the four binding messages.
//
// When several things are wrong, the first of these is reported: too many
// positional arguments; the first bad keyword in call order; the missing ones.
#include "boundary/binding.h"

#include <cstring>
#include <string>
#include <utility>

#include "boundary/dict_walk.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"

namespace tessera::boundary {
namespace {

std::string display_name(const CallSignature& signature) {
  std::string name;
  if (signature.class_name != nullptr) {
    name += signature.class_name;
    name += '.';
  }
  name += signature.name;
  name += "()";
  return name;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string name_list(const char* const* names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (count == 2) {
        text += " and ";
      } else {
        text += (i + 1 == count) ? ", and " : ", ";
      }
    }
    text += '\'';
    text += names[i];
    text += '\'';
  }
  return text;
}

}  // namespace

bool ArgumentBinder::fail(std::size_t i) const {
  return apply_argument_error_rule(signature_.parameters[i]);
}

bool ArgumentBinder::bind_general(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const std::size_t count = signature_.parameter_count;
  const std::size_t positional = static_cast<std::size_t>(nargs);
  if (positional > count) {
    return raise_message(PyExc_TypeError, "%s takes %zu positional arguments but %zd were given",
                         display_name(signature_).c_str(), count, nargs);
  }
  for (std::size_t i = 0; i < positional; ++i) slots_[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    std::size_t slot = 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      if (!bind_keyword(PyTuple_GET_ITEM(kwnames, k), args[nargs + k], &slot)) return false;
    }
  }
  return finish();
}

bool ArgumentBinder::bind_tuple(PyObject* args, PyObject* kwargs) {
  const std::size_t count = signature_.parameter_count;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (static_cast<std::size_t>(nargs) > count) {
    return raise_message(PyExc_TypeError, "%s takes %zu positional arguments but %zd were given",
                         display_name(signature_).c_str(), count, nargs);
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots_[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    // The keyword dict may be the only owner of its values, and Python code
    // that a conversion runs could empty it: each bound one is held here for
    // the rest of the call.
    DictWalk walk(kwargs);
    PyRef name;
    PyRef value;
    for (;;) {
      const DictWalk::Step step = walk.next(&name, &value);
      if (step == DictWalk::Step::kError) return false;
      if (step == DictWalk::Step::kEnd) break;
      std::size_t slot = 0;
      if (!bind_keyword(name.get(), value.get(), &slot)) return false;
      held_[slot] = std::move(value);
    }
  }
  return finish();
}

bool ArgumentBinder::bind_keyword(PyObject* name, PyObject* value, std::size_t* slot) {
  const char* text = nullptr;
  Py_ssize_t size = 0;
  if (PyUnicode_Check(name)) {
    text = PyUnicode_AsUTF8AndSize(name, &size);
    // No UTF-8 form: matches no parameter.
    if (text == nullptr && !clear_ordinary_failure()) return false;
  }
  if (text != nullptr) {
    for (std::size_t i = 0; i < signature_.parameter_count; ++i) {
      const char* parameter = signature_.parameters[i];
      if (std::strlen(parameter) == static_cast<std::size_t>(size) &&
          std::memcmp(parameter, text, static_cast<std::size_t>(size)) == 0) {
        if (slots_[i] != nullptr) {
          return raise_message(PyExc_TypeError, "%s got multiple values for argument '%s'",
                               display_name(signature_).c_str(), parameter);
        }
        slots_[i] = value;
        *slot = i;
        return true;
      }
    }
  }
  PyRef shown = PyRef::steal(printable_text(name));
  if (!shown) return false;
  return raise_message(PyExc_TypeError, "%s got an unexpected keyword argument '%U'",
                       display_name(signature_).c_str(), shown.get());
}

bool ArgumentBinder::finish() {
  const char* missing[kMaxParameters];
  std::size_t k = 0;
  for (std::size_t i = 0; i < signature_.parameter_count; ++i) {
    if (slots_[i] == nullptr) missing[k++] = signature_.parameters[i];
  }
  if (k == 0) return true;
  return raise_message(PyExc_TypeError, "%s missing %zu required positional argument%s: %s",
                       display_name(signature_).c_str(), k, k == 1 ? "" : "s",
                       name_list(missing, k).c_str());
}

}  // namespace tessera::boundary
