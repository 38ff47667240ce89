// _viterbi(obs, states, start_p, trans_p, emit_p): the module function that
// decodes an observation under the model in HMM_CACHE, converting the caller's
// dictionaries into that model on the first successful call of the process.
#ifndef TESSERA_NEXT_HMM_VITERBI_FUNCTION_H_
#define TESSERA_NEXT_HMM_VITERBI_FUNCTION_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::hmm {

extern PyMethodDef viterbi_method;

}  // namespace tessera::hmm

#endif  // TESSERA_NEXT_HMM_VITERBI_FUNCTION_H_
