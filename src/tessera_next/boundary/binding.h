// Argument binding for every callable of the module.
//
// A callable declares one static Signature<P>; Arguments<P> binds a call's
// positional and keyword arguments to its parameters with the module's fixed
// binding messages, then converts named arguments, applying the argument-error
// rule to any failure. Every parameter is required and may be given by position
// or by keyword. Slots hold references valid for the call: borrowed from the
// caller's vector, which the caller holds until the call returns, or held by
// Arguments itself when they come from a keyword dict.
#ifndef TESSERA_NEXT_BOUNDARY_BINDING_H_
#define TESSERA_NEXT_BOUNDARY_BINDING_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "boundary/convert.h"
#include "boundary/py_ref.h"

namespace tessera::boundary {

inline constexpr std::size_t kMaxParameters = 8;

struct CallSignature {
  const char* name;        // "_viterbi", "__new__", ...
  const char* class_name;  // "PrefixDict", or nullptr for a module function
  const char* const* parameters;
  std::size_t parameter_count;
};

// A CallSignature whose parameter count is also part of its type, so that the
// Arguments of a call hold exactly that many slots.
template <std::size_t P>
struct Signature : CallSignature {};

// Builds a Signature from a static array of parameter names.
template <std::size_t P>
constexpr Signature<P> make_signature(const char* name, const char* class_name,
                                      const char* const (&parameters)[P]) {
  static_assert(P <= kMaxParameters, "too many parameters");
  return Signature<P>{{name, class_name, parameters, P}};
}

// The binding and conversion rules, over slot arrays that Arguments<P> owns.
class ArgumentBinder {
 public:
  ArgumentBinder(const ArgumentBinder&) = delete;
  ArgumentBinder& operator=(const ArgumentBinder&) = delete;

  // Vector convention (METH_FASTCALL | METH_KEYWORDS). False with the binding
  // TypeError set. The usual call, every argument by position, binds inline.
  bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const std::size_t count = signature_.parameter_count;
    if (static_cast<std::size_t>(nargs) == count && kwnames == nullptr) {
      for (std::size_t i = 0; i < count; ++i) slots_[i] = args[i];
      return true;
    }
    return bind_general(args, nargs, kwnames);
  }
  // Creation-slot convention: positional tuple and keyword dict (or null).
  bool bind_tuple(PyObject* args, PyObject* kwargs);

  // Borrowed; valid after a successful bind.
  PyObject* operator[](std::size_t i) const noexcept { return slots_[i]; }

  // Conversions of argument i. On failure the argument-error rule has been
  // applied under the parameter's name.
  bool code_points(std::size_t i, CodePoints* out) const {
    return to_code_points(slots_[i], out) || fail(i);
  }
  bool dict(std::size_t i, PyObject** out) const {
    if (!check_dict(slots_[i])) return fail(i);
    *out = slots_[i];
    return true;
  }
  bool list(std::size_t i, PyObject** out) const {
    if (!check_list(slots_[i])) return fail(i);
    *out = slots_[i];
    return true;
  }
  bool float64(std::size_t i, double* out) const { return to_double(slots_[i], out) || fail(i); }

 protected:
  // `slots` and `held` have signature.parameter_count entries each, all null.
  ArgumentBinder(const CallSignature& signature, PyObject** slots, PyRef* held) noexcept
      : signature_(signature), slots_(slots), held_(held) {}
  ~ArgumentBinder() = default;

 private:
  bool bind_general(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  bool fail(std::size_t i) const;
  // On success *slot is the parameter that `value` was bound to.
  bool bind_keyword(PyObject* name, PyObject* value, std::size_t* slot);
  bool finish();

  const CallSignature& signature_;
  PyObject** slots_;  // borrowed, or owned by held_
  PyRef* held_;       // values taken from a keyword dict
};

// The arguments of one call to a callable with P parameters. Sized by P so that
// a call makes and releases no more slots than it binds.
template <std::size_t P>
class Arguments : public ArgumentBinder {
 public:
  explicit Arguments(const Signature<P>& signature) noexcept
      : ArgumentBinder(signature, slots_, held_) {}

 private:
  PyObject* slots_[P] = {};
  PyRef held_[P];
};

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_BINDING_H_
