"""Runs a table of command lines against one of the project's tools and
checks how each ends: the exit status; for a refusal, one error line in the
tools' format "TOOL: INPUT[:LINE]: message" with the expected text; no
sanitizer report; and the folder of the run exactly as it was before, so a
refused run neither leaves an output (whole, partial or temporary) behind
nor touches a file that was there.

A case is a dict:
  what     a name for the report
  args     the arguments; "{d}" stands for the case's own folder
  status   the exit status expected
  message  a regular expression the error line must match (refusals), or
           the text stdout must hold (status 0 with "stdout")
  files    {name: bytes or str} written into the folder first (optional)
  prepare  f(folder, run) run after files, to make inputs with the tool
           itself; run(args) runs it and raises unless it succeeds (optional)
  outputs  names a successful run must create (status 0 only, optional)
"""
import os
import re
import subprocess
import tempfile

SANITIZER_MARKS = ("AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:", "LeakSanitizer")


def snapshot(folder):
    state = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, folder)] = f.read()
    return state


def run_case(tool, tool_name, case, timeout):
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        def fill(arg):
            return arg.replace("{d}", folder)

        def run(args):
            result = subprocess.run([tool] + [fill(a) for a in args], capture_output=True, timeout=timeout)
            if result.returncode != 0:
                raise RuntimeError("preparing %s failed: %s" % (args, result.stderr.decode(errors="replace")))
            return result

        for name, content in case.get("files", {}).items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content.encode() if isinstance(content, str) else content)
        if "prepare" in case:
            case["prepare"](folder, run)
        before = snapshot(folder)
        result = subprocess.run([tool] + [fill(a) for a in case["args"]], capture_output=True, timeout=timeout,
                                env=dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"))
        stdout = result.stdout.decode(errors="replace")
        stderr = result.stderr.decode(errors="replace")
        after = snapshot(folder)

        if result.returncode != case["status"]:
            problems.append("exit status %d, expected %d" % (result.returncode, case["status"]))
        if any(mark in stderr for mark in SANITIZER_MARKS):
            problems.append("sanitizer report")
        if case["status"] == 0:
            for name in case.get("outputs", []):
                if name not in after:
                    problems.append("no output %s" % name)
            if "message" in case and case["message"] not in stdout:
                problems.append("stdout lacks %r" % case["message"])
        else:
            lines = [l for l in stderr.splitlines() if l.startswith(tool_name + ": ")]
            if not lines:
                problems.append("no error line starting with %r" % (tool_name + ": "))
            elif not re.search(fill(case["message"]), lines[-1]):
                problems.append("error line %r does not match %r" % (lines[-1], fill(case["message"])))
            changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))
            if changed:
                problems.append("the folder changed: %s" % ", ".join(changed))
        if problems:
            problems.append("stderr: %r" % stderr.strip()[-600:])
    return problems


def run_table(tool, tool_name, cases, timeout=60):
    """Runs every case; prints one line per failing case; returns the exit status."""
    failed = 0
    for case in cases:
        problems = run_case(tool, tool_name, case, timeout)
        if problems:
            failed += 1
            print("FAIL: %s: %s" % (case["what"], "; ".join(problems)))
    print("%d of %d cases as expected" % (len(cases) - failed, len(cases)))
    return 1 if failed else 0
