"""End-to-end tests of the tessera-segment command, run as a user runs it: a subprocess.

Each test writes a tiny word list of its own to tmp_path, so the routes are
computable by hand.
"""

import errno
import fcntl
import json
import os
import signal
import subprocess
import sysconfig
import sys
import time
from importlib import metadata
from pathlib import Path

import pytest

from tessera_segment import load
from tessera_segment.hmm import path_to_words
from tessera_segment.pipeline import CHUNK_BYTES

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
COMMAND = [sys.executable, "-m", "tessera_segment"]
PROG = "tessera-segment"
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)  # named in Python 3.10; Linux's own number

# The command caps --jobs at the cores it may use, so a test that counts on two
# workers cannot run where the process is held to one core.
USABLE_CORES = (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
                else os.cpu_count() or 1)
needs_two_cores = pytest.mark.skipif(USABLE_CORES < 2, reason="needs two usable cores for two workers")


def run_example(*args, stdin="", command=COMMAND):
    return subprocess.run(
        [*command, *map(str, args)],
        input=stdin.encode("utf-8") if isinstance(stdin, str) else stdin,
        capture_output=True, timeout=120,
    )


def output_lines(result):
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    assert b"Traceback" not in result.stderr
    return result.stdout.decode("utf-8").split("\n")[:-1]


@pytest.fixture
def word_list(tmp_path):
    path = tmp_path / "words.txt"
    path.write_text("中文\t10\n分詞\t10\n中\t5\n文\t5\n工具\t10\n", encoding="utf-8")
    return path


def test_segments_line_for_line(word_list):
    cases = [  # (input line, output line)
        ("中文分詞工具", "中文 分詞 工具"),
        ("\ufeff中文\r", "中文"),                                 # BOM and CR stripped
        ("", ""),                                                  # blank lines are kept
        ("中文  工具\t分詞", "中文 工具 分詞"),                     # whitespace only separates
        ("Python3與C++17！", "Python3 與 C++17 ！"),               # letter/digit runs, C++17
        ("ＡＢＣ１２３中文", "ＡＢＣ１２３ 中文"),                   # full-width letters and digits
        ("𠀋中文文中文", "𠀋 中文 文 中文"),                         # a supplementary-plane ideograph
        ("中文\u2028工具\x1c分詞", "中文 工具 分詞"),               # separators that end no line
        # numbers stay whole; list commas and trailing points do not join
        ("3.14與1,000和50%", "3.14 與 1,000 和 50%"),
        ("３．１４，１２３％", "３．１４ ， １２３％"),
        ("v2.0.1與1,2和1,0000", "v2.0.1 與 1 , 2 和 1 , 0000"),
        ("中文3.", "中文 3 ."),
    ]
    stdin = "".join(line + "\n" for line, _ in cases)
    assert output_lines(run_example("--dict", word_list, stdin=stdin)) == [out for _, out in cases]


def test_malformed_lines_are_reported_and_skipped(tmp_path):
    words = tmp_path / "bad.txt"
    words.write_bytes("# a comment\n中文\t10\n分\n\n分詞 many\n工具 10 n\n-詞\t-3\n\t5\n".encode("utf-8")
                      + b"\xff\t2\n")
    result = run_example("--dict", words, stdin="中文分詞工具\n")
    # 分 alone counts 1; 詞 is in no usable line.
    assert output_lines(result) == ["中文 分 詞 工具"]
    reported = result.stderr.decode("utf-8").splitlines()
    assert [line.split(": ", 2)[1] for line in reported] == [f"{words}:{n}" for n in (5, 7, 8, 9)]
    assert "empty word" in reported[2] and "'5'" not in reported[2]


def test_plain_word_list_and_the_count_of_unshown_warnings(tmp_path):
    words = tmp_path / "plain.txt"
    words.write_text("中文\n分詞\n工具\n" + "壞\tx\n" * 8, encoding="utf-8")
    result = run_example("--dict", words, stdin="中文分詞工具\n")
    assert output_lines(result) == ["中文 分詞 工具"]
    reported = result.stderr.decode("utf-8").splitlines()
    assert len(reported) == 6
    assert reported[-1] == f"{PROG}: {words}: skipped 3 more malformed lines (8 in all)"


@pytest.mark.parametrize("content", ["", "# only a comment\n", "中文\t0\n", "\t5\n"])
def test_a_word_list_without_usable_words_is_an_error(tmp_path, content):
    words = tmp_path / "empty.txt"
    words.write_text(content, encoding="utf-8")
    result = run_example("--dict", words, stdin="中文\n")
    assert result.returncode == 2
    assert "no usable words" in result.stderr.decode("utf-8")
    assert result.stdout == b""


@pytest.mark.parametrize("args, message", [
    (["--dict", "{tmp}/none.txt"], "cannot read dictionary"),
    (["--dict", "{words}", "{tmp}/none.txt"], "cannot read {tmp}/none.txt"),
    (["--dict", "{words}", "--eval", "{tmp}/two_lines.txt"], "must match line for line"),
])
def test_usage_errors_exit_2_without_traceback(tmp_path, word_list, args, message):
    (tmp_path / "two_lines.txt").write_text("中文 分詞\n工具\n", encoding="utf-8")
    fill = {"tmp": tmp_path, "words": word_list}
    result = run_example(*(arg.format(**fill) for arg in args), stdin="中文\n")
    assert result.returncode == 2
    assert message.format(**fill) in result.stderr.decode("utf-8")
    assert b"Traceback" not in result.stderr


@pytest.mark.parametrize("args, line, words, chosen", [
    ([], "我們在香港", "我們 在 香港", "words-traditional.txt"),
    ([], "我们今天去公园", "我们 今天 去 公园", "words-simplified.txt"),
    ([], "Hello", "Hello", "words-traditional.txt"),  # nothing to tell: traditional
    # A run holding a character of the other script takes both lists, in
    # either order, also where one run mixes the scripts.
    ([], "我们都用電話联系", "我们 都 用 電話 联系", "words-traditional.txt"),
    ([], "我們都用电话聯繫", "我們 都 用 电话 聯繫", "words-traditional.txt"),
    ([], "我们今天在臺灣大学读书", "我们 今天 在 臺灣 大学 读书", "words-simplified.txt"),
    ([], "我們在台灣用繁體字，你们在大陆用简体字",
     "我們 在 台灣 用 繁體字 ， 你们 在 大陆 用 简体字", "words-simplified.txt"),
    ([], "我們在台灣用繁體字，我們在台灣，你们在大陆",
     "我們 在 台灣 用 繁體字 ， 我們 在 台灣 ， 你们 在 大陆", "words-traditional.txt"),
    (["--script", "traditional"], "我们今天去公园", "我 们 今天 去 公 园", "words-traditional.txt"),
    (["--script", "simplified"], "我們在香港", "我 們 在 香港", "words-simplified.txt"),
])
def test_bundled_word_list_follows_the_script(args, line, words, chosen):
    result = run_example(*args, stdin=line + "\n")
    assert output_lines(result) == [words]
    # load() makes the same choice from the same start of the text.
    script = args[1] if args else "auto"
    assert load(script=script, mixed_script=False, sample=line).segment_line(line) == words.split()
    note = result.stderr.decode("utf-8")
    assert note.startswith(f"{PROG}: word list {chosen} (") and note.count("\n") == 1
    quiet = run_example(*args, "--quiet", stdin=line + "\n")
    assert output_lines(quiet) == [words] and quiet.stderr == b""


# The HMM is estimated from this list: 甲 and 丙 start long words (state B),
# 乙 and 丁 end them (E); 甲 and 乙 are not words, 丙 and 丁 are, and so is
# 丙丁, but too rare for the route to take it.
HMM_WORDS = "甲子\t100000\n丑乙\t100000\n丙子\t100000\n丑丁\t100000\n丙\t1000\n丁\t1000\n丙丁\t1\n"


@pytest.mark.parametrize("line, plain, with_hmm", [
    ("甲乙", "甲 乙", "甲乙"),              # unknown characters joined into one word
    ("甲乙甲乙", "甲 乙 甲 乙", "甲乙 甲乙"),  # and into two: E is followed by B
    ("丙丁", "丙 丁", "丙 丁"),              # a run that spells a listed word stays as routed
    ("甲子丑乙", "甲子 丑乙", "甲子 丑乙"),    # dictionary words are not touched
])
def test_hmm_recuts_runs_of_single_characters(tmp_path, line, plain, with_hmm):
    words = tmp_path / "hmm.txt"
    words.write_text(HMM_WORDS, encoding="utf-8")
    assert output_lines(run_example("--dict", words, stdin=line + "\n")) == [plain]
    assert output_lines(run_example("--dict", words, "--hmm", stdin=line + "\n")) == [with_hmm]


@pytest.mark.parametrize("hmm", [[], ["--hmm"]], ids=["route", "hmm"])
def test_jobs_2_gives_the_output_of_jobs_1(tmp_path, word_list, hmm):
    # Numbered lines, so a reordered or lost chunk shows; enough of them for
    # more chunks than the example keeps in flight at once.
    lines = 60000
    text = tmp_path / "input.txt"
    text.write_text("".join(f"第{i}行中文分詞工具，文中文甲乙\n" for i in range(lines)), encoding="utf-8")
    one = run_example("--dict", word_list, *hmm, "--jobs", "1", text)
    assert len(output_lines(one)) == lines
    for workers in ("processes", "threads"):
        two = run_example("--dict", word_list, *hmm, "--jobs", "2", "--workers", workers, text)
        assert two.returncode == 0 and two.stdout == one.stdout, workers


@needs_two_cores
def test_jobs_are_capped_at_cores_and_chunks(tmp_path, word_list):
    text = tmp_path / "small.txt"
    text.write_text("中文\n", encoding="utf-8")
    result = run_example("--dict", word_list, "--jobs", "100000", text)
    assert output_lines(result) == ["中文"]
    notes = result.stderr.decode("utf-8").splitlines()
    assert len(notes) == 2
    assert notes[0].startswith(f"{PROG}: --jobs 100000 is more than the ") and "cores" in notes[0]
    assert "input's 1 chunk(s)" in notes[1] and notes[1].endswith("using 1")
    piped = run_example("--dict", word_list, "--jobs", "2", stdin="中文\n")
    assert output_lines(piped) == ["中文"]
    assert "input's 1 chunk(s)" in piped.stderr.decode("utf-8")
    quiet = run_example("--dict", word_list, "--jobs", "100000", "-q", text)
    assert quiet.returncode == 0 and quiet.stderr == b""


@pytest.mark.parametrize("data, where", [
    (b"\xef\xbb\xbfok\r\nfine \xe4\xb8\n", "byte 0xe4 is not UTF-8 at byte offset 12 (line 2)"),
    ("中文\n".encode("utf-16"), "byte 0xff is not UTF-8 at byte offset 0 (line 1)"),
    ("中文\n".encode("gbk"), "byte 0xd6 is not UTF-8 at byte offset 0 (line 1)"),
    (b"ok\n\x7fELF\x00\x01\n", "NUL byte (binary or UTF-16 data?) at byte offset 7 (line 2)"),
])
def test_input_that_is_not_utf8_is_refused_with_its_offset(tmp_path, word_list, data, where):
    bad = tmp_path / "bad.txt"
    bad.write_bytes(data)
    # Also with the bundled lists, whose choice reads the input first.
    for dict_args in (["--dict", word_list], []):
        result = run_example(*dict_args, bad)
        assert result.returncode == 2
        assert result.stderr.decode("utf-8") == f"{PROG}: {bad}: not UTF-8 text: {where}\n"
    gold = run_example("--dict", word_list, "--eval", bad, stdin="ok\n")
    assert gold.returncode == 2 and f"{bad}: not UTF-8 text" in gold.stderr.decode("utf-8")


def test_eval_scores_word_spans(tmp_path, word_list):
    text = tmp_path / "test.txt"
    text.write_text("中文分詞\n工具好\n中文文中文\n", encoding="utf-8")
    gold = tmp_path / "gold.txt"
    # Segmented as: 中文 分詞 / 工具 好 / 中文 文 中文. Line 3 holds the gold's
    # 中文 and 文, but only 中文 at the same span: 4 of 7 words are right, of 8
    # gold words. The gold's OOV words are 分 詞 好 文中 (1 found), IV words
    # 中文 工具 中文 文 (3 found). BOM and CRLF in the gold are ignored.
    gold.write_bytes("\ufeff中文 分 詞\r\n工具　好\r\n中文 文中 文\r\n".encode("utf-8"))
    result = run_example("--dict", word_list, "--eval", gold, text)
    assert output_lines(result) == [
        "words: gold 8, segmented 7, correct 4",
        "precision 0.5714  recall 0.5000  F 0.5333",
        "OOV rate 0.5000  OOV recall 0.2500  IV recall 0.7500",
    ]


@pytest.fixture
def precious(tmp_path):
    """An input file, and a record of its bytes to check that nothing touched it."""
    path = tmp_path / "same.txt"
    path.write_text("中文分詞\n" * 100, encoding="utf-8")
    (tmp_path / "link.txt").symlink_to(path)
    os.link(path, tmp_path / "hard.txt")
    return path, path.read_bytes()


@pytest.mark.parametrize("output, stdin", [
    ("same.txt", False),
    ("./sub/../same.txt", False),
    ("link.txt", False),
    ("hard.txt", False),
    ("same.txt", True),      # read through standard input
    ("words.txt", False),    # the word list is read too
])
def test_output_that_is_an_input_is_refused(tmp_path, word_list, precious, output, stdin):
    (tmp_path / "sub").mkdir()
    path, before = precious
    args = ["--dict", word_list, "-o", output] + ([] if stdin else ["same.txt"])
    with open(path, "rb") as handle:
        result = subprocess.run([*COMMAND, *map(str, args)], cwd=tmp_path,
                                stdin=handle if stdin else subprocess.DEVNULL,
                                capture_output=True, timeout=120)
    assert result.returncode == 2
    message = result.stderr.decode("utf-8")
    assert message.startswith(f"{PROG}: refusing to write {output}: it is the same file as ")
    assert message.count("\n") == 1
    assert path.read_bytes() == before
    assert word_list.read_text(encoding="utf-8").startswith("中文\t10\n")


def test_output_replaces_the_file_only_when_complete(tmp_path, word_list):
    target = tmp_path / "out.txt"
    target.write_text("old\n", encoding="utf-8")
    target.chmod(0o640)
    link = tmp_path / "link.txt"
    link.symlink_to(target)
    good = tmp_path / "good.txt"
    good.write_text("中文分詞\n", encoding="utf-8")
    bad = tmp_path / "bad.txt"
    bad.write_bytes(b"\xe4\xb8\xad\n" * 100000 + b"\xff\n")

    # A failure after some lines were segmented: the old file stays, the
    # temporary one goes.
    result = run_example("--dict", word_list, "-o", link, good, bad)
    assert result.returncode == 2 and b"not UTF-8" in result.stderr
    assert target.read_text(encoding="utf-8") == "old\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "bad.txt", "good.txt", "link.txt", "out.txt", "words.txt"]

    # Success through the link: the link stays, the file it names is
    # replaced and keeps its permission bits.
    assert output_lines(run_example("--dict", word_list, "-o", link, good)) == []
    assert link.is_symlink()
    assert target.read_text(encoding="utf-8") == "中文 分詞\n"
    assert target.stat().st_mode & 0o777 == 0o640
    # A target that is not a regular file is written to, not replaced.
    assert output_lines(run_example("--dict", word_list, "-o", os.devnull, good)) == []


def feed_until_segmenting(child, fifo, deadline):
    """Open the FIFO that `child` reads and write distinct lines into it until the child is segmenting them.

    The child has read all but what the pipe holds of what is written, so
    once that is more than two chunks it has its output open and its workers
    going; and its input does not end until the writer that this returns is
    closed, so the run is still going whatever the machine's speed. Each
    line differs from the others, so that nothing the segmenter keeps
    shortens the work.
    """
    while True:
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as exc:  # ENXIO: the child has not opened it yet
            assert exc.errno == errno.ENXIO
            assert child.poll() is None and time.monotonic() < deadline
            time.sleep(0.01)
    try:
        capacity = fcntl.fcntl(writer, F_GETPIPE_SZ)
    except OSError:  # an emulator that does not pass the call on
        capacity = 1 << 20  # the most an unprivileged process may give a pipe by default
    goal = capacity + 2 * CHUNK_BYTES
    written = number = 0
    pending = b""
    while written < goal:
        if not pending:
            pending = "".join(f"第{number + k}行中文分詞工具\n" for k in range(1000)).encode("utf-8")
            number += 1000
        try:
            count = os.write(writer, pending)
        except BlockingIOError:
            assert child.poll() is None and time.monotonic() < deadline
            time.sleep(0.01)
            continue
        written += count
        pending = pending[count:]
    return writer


@pytest.mark.parametrize("workers", ["processes", "threads"])
@pytest.mark.parametrize("signum, whole_group, note", [
    (signal.SIGINT, True, "interrupted"),   # Ctrl-C reaches the terminal's whole process group
    (signal.SIGTERM, False, "terminated"),  # kill PID reaches the command alone
    (signal.SIGTERM, True, "terminated"),   # timeout(1) and service managers reach the group
    (signal.SIGHUP, True, "hung up"),       # so does a terminal that closes
], ids=["ctrl-c", "sigterm", "sigterm-group", "sighup"])
def test_a_signal_leaves_no_output_and_quiet_workers(tmp_path, word_list, workers, signum,
                                                     whole_group, note):
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    out = tmp_path / "out.txt"
    out.write_text("old\n", encoding="utf-8")
    child = subprocess.Popen(
        [*COMMAND, "--quiet", "--dict", str(word_list), "--jobs", "2",
         "--workers", workers, "-o", str(out), str(fifo)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=dict(os.environ, PYTHONFAULTHANDLER="1"),
        # A shell's background job starts with Ctrl-C ignored, and the
        # interpreter then keeps it ignored; the child gets it as a terminal does.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
        start_new_session=True)  # a group of its own, as a terminal's Ctrl-C reaches
    writer = None
    try:
        writer = feed_until_segmenting(child, fifo, time.monotonic() + 60)
        if whole_group:
            os.killpg(child.pid, signum)
        else:
            os.kill(child.pid, signum)
        try:
            _, stderr = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            # A hang: SIGABRT makes every process of the group print where
            # each of its threads is (PYTHONFAULTHANDLER, set above).
            os.killpg(child.pid, signal.SIGABRT)
            _, stderr = child.communicate(timeout=30)
            pytest.fail(f"no exit within 60 s of {signum.name}; stacks:\n"
                        + stderr.decode(errors="replace"))
        # The command stops its workers before it ends.
        with pytest.raises(ProcessLookupError):
            os.killpg(child.pid, 0)
    finally:
        if writer is not None:
            os.close(writer)
        if child.poll() is None:
            child.kill()
            child.wait()
        try:
            os.killpg(child.pid, signal.SIGKILL)  # workers left behind, if any
        except ProcessLookupError:
            pass
    assert child.returncode == 128 + signum
    assert stderr.decode("utf-8") == note + "\n"
    assert out.read_text(encoding="utf-8") == "old\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.fifo", "out.txt", "words.txt"]


@pytest.mark.parametrize("shell, logged", [
    # Behind the descriptor, the shell's file: written where the shell stands.
    ("( echo before; {cmd} -o /dev/stdout; echo after ) > log.txt", "before\n{out}after\n"),
    ("( echo before; {cmd} -o /dev/fd/1; echo after ) >> log.txt", "kept\nbefore\n{out}after\n"),
    ("( echo before; {cmd} -o /proc/self/fd/2; echo after ) > log.txt 2>&1",
     "before\n{out}after\n"),
    ("{cmd} -o /dev/stdout | cat > log.txt", "{out}"),                       # a pipe
    ("cat out.fifo > log.txt & {cmd} -o out.fifo; wait", "{out}"),          # a FIFO
], ids=["stdout-file", "fd-appended", "proc-fd", "stdout-pipe", "fifo"])
def test_output_that_is_not_a_regular_file_is_written_in_place(tmp_path, word_list, shell, logged):
    text = tmp_path / "in.txt"
    text.write_text("中文分詞\n工具\n", encoding="utf-8")
    (tmp_path / "log.txt").write_text("kept\n", encoding="utf-8")
    os.mkfifo(tmp_path / "out.fifo")
    cmd = " ".join([*COMMAND, "-q", "--dict", str(word_list), str(text)])
    result = subprocess.run(shell.format(cmd=cmd), shell=True, cwd=tmp_path, capture_output=True,
                            timeout=120)
    assert result.returncode == 0 and result.stderr == b"", result.stderr
    assert (tmp_path / "log.txt").read_text(encoding="utf-8") == logged.format(out="中文 分詞\n工具\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.txt", "log.txt", "out.fifo",
                                                          "words.txt"]


@pytest.mark.skipif(os.geteuid() != 0, reason="only root may give a file to another user")
def test_a_replaced_file_keeps_its_owner_group_and_mode(tmp_path, word_list):
    # Root replacing another user's file gives it back to that user.
    target = tmp_path / "out.txt"
    target.write_text("old\n", encoding="utf-8")
    os.chown(target, 4321, 4322)
    target.chmod(0o2604)  # set-group-ID too, which a change of owner would clear
    assert output_lines(run_example("--dict", word_list, "-o", target, stdin="中文\n")) == []
    info = target.stat()
    assert (info.st_uid, info.st_gid, oct(info.st_mode & 0o7777)) == (4321, 4322, oct(0o2604))
    assert target.read_text(encoding="utf-8") == "中文\n"


@pytest.mark.parametrize("path, words", [
    ("BMESS", ["abc", "d", "e"]),
    ("BEBE", ["ab", "cd"]),
    # Paths that the decoder completes by falling back (when no state can
    # emit a character) need not be well formed; every character still lands
    # in exactly one word.
    ("BBME", ["a", "bcd"]),
    ("MESB", ["ab", "c", "d"]),
    ("SMMM", ["a", "bcd"]),
])
def test_state_path_to_words(path, words):
    text = "abcde"[:len(path)]
    assert path_to_words(text, path) == words


@pytest.mark.parametrize("good_through_stdin", [False, True])
def test_input_files_are_checked_before_any_output(tmp_path, word_list, good_through_stdin):
    good = tmp_path / "good.txt"
    good.write_text("中文分詞\n" * 200000, encoding="utf-8")  # more than a chunk of output
    bad = tmp_path / "bad.txt"
    bad.write_bytes(b"ok\n\xff\n")
    with open(good, "rb") as stdin:
        result = subprocess.run([*COMMAND, "--dict", str(word_list),
                                 "-" if good_through_stdin else str(good), str(bad)],
                                stdin=stdin, capture_output=True, timeout=120)
    assert result.returncode == 2 and result.stdout == b""
    assert result.stderr.decode("utf-8") == (
        f"{PROG}: {bad}: not UTF-8 text: byte 0xff is not UTF-8 at byte offset 3 (line 2)\n")
    # The check reads standard input through and puts it back where it was.
    with open(good, "rb") as stdin:
        stdin.seek(len("中文分詞\n".encode("utf-8")) * 199998)
        rest = subprocess.run([*COMMAND, "--dict", str(word_list)], stdin=stdin,
                              capture_output=True, timeout=120)
    assert output_lines(rest) == ["中文 分詞"] * 2


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_bad_file_after_good_ones_leaves_the_output_file_as_it_was(tmp_path, word_list, jobs):
    # -o is replaced only when complete, so the files need no pass of their
    # own first: the bad one is refused when it is reached.
    good = tmp_path / "good.txt"
    good.write_text("中文分詞\n" * 100000, encoding="utf-8")
    bad = tmp_path / "bad.txt"
    bad.write_bytes(b"ok\n\xff\n")
    out = tmp_path / "out.txt"
    out.write_text("precious\n")
    result = subprocess.run([*COMMAND, "-q", "--dict", str(word_list), "-j", jobs, "-o", str(out),
                             str(good), str(bad)], capture_output=True, timeout=120)
    assert result.returncode == 2
    assert result.stderr.decode("utf-8") == (
        f"{PROG}: {bad}: not UTF-8 text: byte 0xff is not UTF-8 at byte offset 3 (line 2)\n")
    assert out.read_text() == "precious\n"
    assert sorted(os.listdir(tmp_path)) == ["bad.txt", "good.txt", "out.txt", "words.txt"]


def _limit_file_size():
    import resource
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


@pytest.mark.parametrize("target, shell, message", [
    ("/dev/full", "{cmd} > /dev/full", "cannot write standard output: No space left on device"),
    ("/dev/full", "{cmd} -o /dev/full", "cannot write /dev/full: No space left on device"),
    ("closed", "{cmd} >&-", "cannot write standard output: it is closed"),
    ("out.txt", "{cmd} -o out.txt", "cannot write out.txt: File too large"),
], ids=["stdout-full", "o-full", "stdout-closed", "o-too-large"])
def test_write_errors_give_one_line_and_keep_the_old_output(tmp_path, word_list, target, shell,
                                                            message):
    text = tmp_path / "in.txt"
    text.write_text("中文分詞工具\n" * 5000, encoding="utf-8")
    old = tmp_path / "out.txt"
    old.write_text("old\n", encoding="utf-8")
    cmd = " ".join([*COMMAND, "--dict", str(word_list), str(text)])
    result = subprocess.run(shell.format(cmd=cmd), shell=True, cwd=tmp_path, capture_output=True,
                            timeout=120, preexec_fn=_limit_file_size)
    assert result.returncode == 1
    assert result.stderr.decode("utf-8") == f"{PROG}: {message}\n"
    assert old.read_text(encoding="utf-8") == "old\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.txt", "out.txt", "words.txt"]


def test_a_reader_that_goes_away_ends_the_run_quietly(tmp_path, word_list):
    text = tmp_path / "in.txt"
    text.write_text("中文分詞工具\n" * 200000, encoding="utf-8")
    cmd = " ".join([*COMMAND, "--dict", str(word_list), str(text)])
    result = subprocess.run(f"set -o pipefail; {cmd} | head -1", shell=True, executable="/bin/bash",
                            capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode("utf-8") == "中文 分詞 工具\n" and result.stderr == b""


def test_formats_give_code_point_offsets_in_the_line(word_list):
    stdin = "\ufeff中文 Ｐython3.14，𠀋分詞\r\n\n工具\n"
    rows = [  # word, start, end, line: the BOM counts, the CR ends the line
        ("中文", 1, 3, 1), ("Ｐython3.14", 4, 14, 1), ("，", 14, 15, 1), ("𠀋", 15, 16, 1),
        ("分詞", 16, 18, 1), ("工具", 0, 2, 3),
    ]
    tsv = output_lines(run_example("--dict", word_list, "--format", "tsv", stdin=stdin))
    assert tsv == ["\t".join(map(str, row)) for row in rows]
    jsonl = output_lines(run_example("--dict", word_list, "--format", "jsonl", stdin=stdin))
    assert [json.loads(line) for line in jsonl] == [
        {"word": w, "start": s, "end": e, "line": n} for w, s, e, n in rows]
    line = stdin.split("\n")[0]
    assert all(line[s:e] == w for w, s, e, n in rows if n == 1)


def test_records_number_the_lines_of_all_inputs_as_the_text_does(tmp_path, word_list):
    first, second = tmp_path / "first.txt", tmp_path / "second.txt"
    first.write_text("中文\n\n分詞", encoding="utf-8")  # no line end at the end
    second.write_text("工具\n", encoding="utf-8")
    text = output_lines(run_example("--dict", word_list, first, second))
    tsv = output_lines(run_example("--dict", word_list, "--format", "tsv", first, second))
    assert text == ["中文", "", "分詞", "工具"]
    assert tsv == ["中文\t0\t2\t1", "分詞\t0\t2\t3", "工具\t0\t2\t4"]


@needs_two_cores
def test_no_silent_traps(tmp_path, word_list):
    # --hmm with a list without counts says what it costs.
    plain = tmp_path / "plain.txt"
    plain.write_text("中文\n分詞\n", encoding="utf-8")
    hmm = run_example("--dict", plain, "--hmm", stdin="中文分詞\n")
    assert output_lines(hmm) == ["中文 分詞"]
    assert "gives every word the same count" in hmm.stderr.decode("utf-8")
    assert b"same count" not in run_example("--dict", word_list, "--hmm", stdin="中文\n").stderr
    # Threads on any build: the engine releases the GIL, so no note (two chunks, two threads).
    threads = run_example("--dict", word_list, "--jobs", "2", "--workers", "threads",
                          stdin="中文\n" * 100000)
    assert output_lines(threads) == ["中文"] * 100000
    assert threads.stderr == b""
    # A gold file that is the plain text.
    text = tmp_path / "text.txt"
    text.write_text("中文分詞工具，中文分詞\n", encoding="utf-8")
    refused = run_example("--dict", word_list, "--eval", text, text)
    assert refused.returncode == 2 and refused.stdout == b""
    assert refused.stderr.decode("utf-8") == (
        f"{PROG}: {text}: not a segmented gold file: 0 word separators for 11 other characters "
        "(need one per 10; words must be separated by spaces)\n")


def test_the_example_script_and_the_help():
    example = run_example("--script", "simplified", "-q", stdin="我们今天去公园\n",
                          command=[sys.executable, str(EXAMPLES / "segment.py")])
    assert output_lines(example) == ["我们 今天 去 公园"]
    helped = run_example("--help")
    assert "Segment Chinese text into words" in " ".join(output_lines(helped)[:4])
    version = f"{PROG} {metadata.version('tessera_next_forge')}"
    for args in (["--version"], ["-q", "train", "--version"]):
        assert output_lines(run_example(*args)) == [version]


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_line_longer_than_a_chunk_is_written_and_scored_whole(tmp_path, word_list, jobs):
    n = 40000  # about 840 KB: the line is read in several pieces
    text = tmp_path / "long.txt"
    text.write_text("\ufeff" + "中文分詞，" * n + "\r\n工具\n", encoding="utf-8")
    out = run_example("--dict", word_list, "--jobs", jobs, text)
    assert out.returncode == 0
    assert out.stdout.decode("utf-8") == " ".join(["中文 分詞 ，"] * n) + "\n工具\n"
    gold = tmp_path / "gold.txt"
    gold.write_text(" ".join(["中文 分詞 ，"] * n) + "\n工具\n", encoding="utf-8")
    scored = output_lines(run_example("--dict", word_list, "--jobs", jobs, "--eval", gold, text))
    assert scored[0] == f"words: gold {3 * n + 1}, segmented {3 * n + 1}, correct {3 * n + 1}"

