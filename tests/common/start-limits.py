#!/usr/bin/env python3
"""The built programs started under low limits of memory (RLIMIT_AS, as `ulimit -v` sets it) and of
descriptors (RLIMIT_NOFILE, `ulimit -n`): a program that cannot get what it needs says so in one
line on standard error and exits with 1; it never aborts.

    start-limits.py CASE PROGRAM
    start-limits.py --list

Each case runs its program under a range of limits. A run may fail in the dynamic loader (the
limit is below what the libraries need: nothing of the program has run), start and do its work,
or fail at its start; every failure at the start must be a told one, and at least one limit of
the range must fail so, or the range no longer reaches the program's own buffers. The ranges are
wide on purpose: where the loader and the buffers meet differs from one build to another.
(ulmido-terminal asks for nothing beyond its libraries' needs and one socket, so no limit fails
it at its start but the loader's; its failures to get a socket are in its own tests.)
Exits 0 when the case passed, 77 when it cannot run here (said why), 1 when it failed.
"""

import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
KIB = 1024

# A run that has started keeps going at most this long before it is taken as started.
RUN_S = 3

CASES = {
    # Two sockets with their receive batches, then a short listen. (Too few descriptors for its
    # sockets it has always told: "cannot bind port 0: Too many open files".)
    "cli-memory": {
        "args": ["listen", "--port", "0", "--port", "0", "--timeout", "0.2"],
        "limit": resource.RLIMIT_AS, "range": [mb * KIB * KIB for mb in range(4, 41)],
        "told": r"ulmido-cli: not enough memory for its buffers: .+",
    },
    # The window offscreen, in a network namespace of its own (it binds the fixed ports).
    "window-descriptors": {
        "args": [],
        "limit": resource.RLIMIT_NOFILE, "range": list(range(3, 10)),
        "told": r"ulmido: Za mało deskryptorów plików: wolno otworzyć \d+, okno potrzebuje \d+ "
                r"\(ulimit -n\)",
        "window": True,
    },
}


def run_limited(command, limit, value, env, cwd):
    """(status or None when it was still running, standard error)."""
    def lower():
        resource.setrlimit(limit, (value, value))
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=lower, env=env, cwd=cwd)
    try:
        _, err = process.communicate(timeout=RUN_S)
        return process.returncode, err.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
        return None, err.decode("utf-8", "replace")


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return 0
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        sys.stderr.write(__doc__)
        return 2
    name, program = sys.argv[1], os.path.abspath(sys.argv[2])
    case = CASES[name]
    linked = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    if case["limit"] == resource.RLIMIT_AS and "libasan" in linked:
        print("SKIPPED: AddressSanitizer reserves more address space than any such limit")
        return SKIP
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("LC_") and key not in ("LANG", "LANGUAGE")}
    env["LC_ALL"] = "C.UTF-8"
    scratch = tempfile.mkdtemp()
    try:
        command = [program, *case["args"]]
        if case.get("window"):
            if os.geteuid() != 0 or subprocess.run(["unshare", "--net", "true"]).returncode != 0:
                print("SKIPPED: no network namespace of its own here (needs root)")
                return SKIP
            runtime = os.path.join(scratch, "runtime")
            os.mkdir(runtime, 0o700)
            env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
            command = ["unshare", "--net", *command]
        told = re.compile(case["told"])
        failures = []
        told_count = 0
        for value in case["range"]:
            status, err = run_limited(command, case["limit"], value, env, scratch)
            shown = "%s at %d: status %s, standard error %r" % (name, value, status, err[-400:])
            if status == 127 and "error while loading shared libraries" in err:
                continue  # the loader's: nothing of the program ran
            if status is None or status == 0:
                # Started: nothing of a start failure on standard error.
                if "terminate called" in err or told.search(err):
                    failures.append("started, yet said: " + shown)
                continue
            lines = err.splitlines()
            if status == 1 and len(lines) == 1 and told.fullmatch(lines[0]):
                told_count += 1
                continue
            failures.append("not a told failure: " + shown)
        for failure in failures:
            print("FAIL " + failure)
        if failures:
            return 1
        if told_count == 0:
            print("FAIL %s: no limit of the range failed at the start" % name)
            return 1
        print("ok   %s: %d of %d limits told a failure" % (name, told_count, len(case["range"])))
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
