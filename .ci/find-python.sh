# Where this machine's interpreters are. Sourcing this file only defines
# functions: no folder is made and no trap is set, so tools that exec
# another program may source it too.

# ci_pyenv_python X.Y: prints pyenv's newest CPython X.Y interpreter (X.Y.N,
# never X.Yt or X.Y-dev), or nothing when pyenv has none.
ci_pyenv_python() {
  local pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
  ls -d "$pyenv_root"/versions/"$1".[0-9]*/bin/python3 2>/dev/null | sort -V | tail -n 1
}
