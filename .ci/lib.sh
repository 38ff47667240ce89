# Shared helpers of the CI legs and of tools/build-wheels. A leg sources this
# file from the repository root; nothing here runs on its own.
#
# Every leg is a self-contained bash script: it runs from the repository root,
# keeps its files in temp dirs of its own (legs run side by side) and never
# installs system packages (the runner installs .ci/apt-packages once). What
# is slow to make and the same for every leg (Debian roots, the free-threaded
# interpreter) lives in one cache instead, made once under a lock and reused
# by every leg and every later run that asks for the same thing.

# CI builds with warnings as errors; a user's build (no such setting) does
# not. scikit-build-core passes this on to CMake.
export SKBUILD_CMAKE_DEFINE="TESSERA_WERROR=ON${SKBUILD_CMAKE_DEFINE:+;$SKBUILD_CMAKE_DEFINE}"

ci_root=$(pwd)
source "$ci_root/.ci/find-python.sh"

# Everything a leg writes lives under one directory of its own, removed when
# the leg exits. Removal stays on this file system, so a mount that a failed
# step left inside cannot take files outside with it. A caller that keeps its
# own work directory sets ci_tmp to it before sourcing this file, and removes
# it itself.
if [ -z "${ci_tmp:-}" ]; then
  ci_tmp=$(mktemp -d /tmp/tessera-ci-XXXXXX)
  trap 'rm -rf --one-file-system "$ci_tmp"' EXIT
fi

# The shared cache: TESSERA_CACHE_DIR, or /var/cache/tessera-ci. Each entry's
# name carries a key of what made it (the tool's text and its arguments), so a
# changed tool makes a new entry rather than reusing a stale one.
ci_cache=${TESSERA_CACHE_DIR:-/var/cache/tessera-ci}

# ci_cache_key FILE... -- WORD...: twelve hex digits of the files' contents
# and the words.
ci_cache_key() {
  local files=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do files+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  { [ ${#files[@]} -eq 0 ] || cat "${files[@]}"; printf '%s\n' "$@"; } | sha256sum | cut -c1-12
}

# ci_debian_root [--suite S] [--arch A] [--packages P,...]: makes (once) or
# reuses the cached Debian root of tools/make-debian-python with these options
# and prints its folder. No options: the Debian testing root with CPython 3.14
# and 3.15.
ci_debian_root() {
  local name=testing-$(dpkg --print-architecture) dir
  [ $# -eq 0 ] || name=$(printf '%s\n' "$@" | awk '
    /^--suite$/ { want = "suite"; next } /^--arch$/ { want = "arch"; next }
    want == "suite" { suite = $0 } want == "arch" { arch = $0 } { want = "" }
    END { print (suite ? suite : "testing") "-" (arch ? arch : "'"$(dpkg --print-architecture)"'") }')
  dir=$ci_cache/roots/$name-$(ci_cache_key "$ci_root/tools/make-debian-python" -- "$@")
  "$ci_root/tools/make-debian-python" "$@" "$dir" >&2 || return 1
  printf '%s\n' "$dir"
}

# ci_free_threaded_python: builds (once) or reuses the cached free-threaded
# CPython 3.13 of tools/make-free-threaded-python and prints its interpreter.
ci_free_threaded_python() {
  local prefix
  prefix=$ci_cache/python/free-threaded-3.13-$(ci_cache_key \
    "$ci_root/tools/make-free-threaded-python" "$ci_root/tools/debian-apt" -- "${TESSERA_FT_SUITE:-trixie}")
  mkdir -p "$(dirname "$prefix")" || return 1
  (
    flock 9
    if [ ! -e "$prefix/.tessera-ready" ]; then
      rm -rf --one-file-system "$prefix"
      "$ci_root/tools/make-free-threaded-python" "$prefix" >&2 && touch "$prefix/.tessera-ready"
    fi
  ) 9>"$prefix.lock" || return 1
  printf '%s\n' "$prefix/bin/python3.13"
}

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
