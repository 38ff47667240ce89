// _get_DAG_and_calc: the maximum-probability route of a sentence, read from the
// caller's frequency dict on every call and appended to the caller's list.
#ifndef TESSERA_NEXT_ROUTE_DICT_ROUTE_H_
#define TESSERA_NEXT_ROUTE_DICT_ROUTE_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::route {

extern PyMethodDef dict_route_method;

}  // namespace tessera::route

#endif  // TESSERA_NEXT_ROUTE_DICT_ROUTE_H_
