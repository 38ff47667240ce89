// PrefixDict: a frequency dict copied once into a PrefixTrie, and the route
// of a sentence computed from that trie alone.
#ifndef TESSERA_NEXT_ROUTE_PREFIX_DICT_H_
#define TESSERA_NEXT_ROUTE_PREFIX_DICT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::route {

// The PrefixDict class object: created on the first call and kept in the class
// cell for the life of the process. Returns a borrowed reference, or null with
// RuntimeError "An error occurred while initializing class PrefixDict" set,
// whose __cause__ is the interpreter's own exception. Needs the interpreter
// lock.
PyObject* prefix_dict_class();

}  // namespace tessera::route

#endif  // TESSERA_NEXT_ROUTE_PREFIX_DICT_H_
