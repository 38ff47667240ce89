# Shared helpers of the CI legs. A leg sources this file from the repository
# root; nothing here runs on its own.
#
# Every leg is a self-contained bash script: it runs from the repository root,
# keeps its files in temp dirs of its own (legs run side by side) and never
# installs system packages (the runner installs .ci/apt-packages once).

# The test command, exactly as the README gives it.
CI_TEST_COMMAND='python -m pip install ".[test]" && python -m pytest'

ci_root=$(pwd)
source "$ci_root/.ci/find-python.sh"

# Everything a leg writes lives under one directory of its own, removed when
# the leg exits. Removal stays on this file system, so a mount that a failed
# step left inside cannot take files outside with it.
ci_tmp=$(mktemp -d /tmp/tessera-ci-XXXXXX)
trap 'rm -rf --one-file-system "$ci_tmp"' EXIT

# ci_tmpdir NAME: prints a new directory inside the leg's own.
ci_tmpdir() {
  mktemp -d "$ci_tmp/$1-XXXXXX"
}


# ci_venv PYTHON: prints a fresh virtual environment of PYTHON, pip upgraded.
ci_venv() {
  local venv
  venv=$(ci_tmpdir venv) || return 1
  "$1" -m venv "$venv" >&2 || return 1
  "$venv/bin/python" -m pip install -q --upgrade pip >&2 || return 1
  printf '%s\n' "$venv"
}

# ci_venv_test VENV [PIP_ARGS...]: runs the README's test command on the
# repository in VENV. PIP_ARGS, when given, are installed first (packages the
# interpreter needs pinned or prebuilt).
ci_venv_test() {
  local venv=$1
  shift
  echo "$("$venv/bin/python" -c 'import sys; print(sys.version)') in $venv"
  (
    set -e
    source "$venv/bin/activate"
    cd "$ci_root"
    [ $# -eq 0 ] || python -m pip install "$@"
    eval "$CI_TEST_COMMAND"
  )
}

# ci_copy_tree DEST: copies the repository's files (tracked and untracked, not
# ignored ones, not .git) into DEST, so that a copy never carries local builds.
ci_copy_tree() {
  mkdir -p "$1" || return 1
  if git -C "$ci_root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$ci_root" ls-files -z --cached --others --exclude-standard |
      (cd "$ci_root" && tar --null --no-recursion -T - -cf - 2>/dev/null) |
      tar -C "$1" -xf -
  else
    tar -C "$ci_root" --exclude=./.git -cf - . | tar -C "$1" -xf -
  fi
}
