"""The one way the tests run code in a child interpreter.

Process-wide state (the module object, the model cache of _viterbi) starts
empty only in a new process, so scenarios that depend on it run as a script in
a child of the interpreter running the tests.

run_child(code, *, timeout, env=None) runs `code` (dedented) with `python -c`
and returns the subprocess.CompletedProcess (text mode) of a child that exited
with status 0; what the child reports is up to the caller, as a rule a value
printed on its last line of stdout. Any other outcome fails the calling test
with the child's stdout and stderr in the message:
  * a non-zero exit status, including a crash by signal;
  * more than `timeout` seconds (EMULATION_SLOWDOWN times that under
    emulation): the child then gets SIGABRT, on which the interpreter's fault
    handler (enabled in every child) prints the stack of each of its threads,
    so a hang shows where it hangs.

The child finds the helpers of this directory (reference_model, hooks, the
test files themselves) on its sys.path, through PYTHONPATH.
"""
import os
import signal
import subprocess
import sys
import textwrap

TESTS = os.path.dirname(os.path.abspath(__file__))

# tools/build-wheels runs the suite of an aarch64 wheel under qemu-user with
# TESSERA_EMULATED=1 (see conftest.py). Code runs several times slower there,
# and more so when several suites share the machine; a timeout bounds a hang,
# not the speed, so it is stretched by this much.
EMULATED = bool(os.environ.get("TESSERA_EMULATED"))
EMULATION_SLOWDOWN = 4

# How long a child that got SIGABRT may take to print its stacks and die.
_ABORT_GRACE = 30


def _child_env(env):
    child = dict(os.environ if env is None else env)
    child["PYTHONPATH"] = os.pathsep.join(filter(None, [TESTS, child.get("PYTHONPATH")]))
    child["PYTHONFAULTHANDLER"] = "1"
    return child


def _status(returncode):
    if returncode >= 0:
        return f"status {returncode}"
    try:
        return f"signal {signal.Signals(-returncode).name}"
    except ValueError:
        return f"signal {-returncode}"


def _failure(what, code, stdout, stderr):
    return AssertionError(
        f"{what}\n--- code ---\n{code}\n--- stdout ---\n{stdout or ''}"
        f"\n--- stderr ---\n{stderr or ''}"
    )


def run_child(code, *, timeout, env=None):
    code = textwrap.dedent(code)
    if EMULATED:
        timeout *= EMULATION_SLOWDOWN
    args = [sys.executable, "-c", code]
    with subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=_child_env(env)) as child:
        try:
            stdout, stderr = child.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            child.send_signal(signal.SIGABRT)
            try:
                stdout, stderr = child.communicate(timeout=_ABORT_GRACE)
            except subprocess.TimeoutExpired:
                child.kill()
                stdout, stderr = child.communicate()
            raise _failure(f"the child ran longer than {timeout} s", code, stdout, stderr) from None
    if child.returncode != 0:
        raise _failure(f"the child ended with {_status(child.returncode)}", code, stdout, stderr)
    return subprocess.CompletedProcess(args, child.returncode, stdout, stderr)
