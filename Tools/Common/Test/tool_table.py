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
           the text stdout must hold (status 0)
  stderr   the text stderr must hold (status 0, optional)
  files    {name: bytes or str} written into the folder first (optional)
  prepare  f(folder, run) run after files, to make inputs with the tool
           itself; run(args) runs it and raises unless it succeeds (optional)
  outputs  names a successful run must create (status 0 only, optional)
  env      {name: value} added to the environment; "{d}" stands for the folder

minimal_pe() makes small PE32+ images for such tables.
"""
import os
import re
import struct
import subprocess
import tempfile

SANITIZER_MARKS = ("AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:", "LeakSanitizer")


def minimal_pe(size_of_image=None, subsystem=11, sections=((b".text", b"\xC3" * 0x20),)):
    """A small PE32+ image for x64: headers in 0x200 bytes, then each
    (name, contents) section 32-byte aligned at its RVA; SizeOfImage is
    where the last one ends unless given."""
    table, body, rva = b"", b"", 0x200
    for name, contents in sections:
        size = (len(contents) + 0x1F) & ~0x1F
        table += struct.pack("<8sIIIIIIHHI", name, len(contents), rva, size, rva, 0, 0, 0, 0, 0x60000020)
        body += contents + bytes(size - len(contents))
        rva += size
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0x20, 0, 0, 0x200, 0x200, 0x10000000,
                           0x20, 0x20, 0, 0, 0, 0, 0, 0, 0, rva if size_of_image is None else size_of_image, 0x200,
                           0, subsystem, 0, 0, 0, 0, 0, 0, 16)
    optional += bytes(16 * 8)
    file_header = struct.pack("<HHIIIHH", 0x8664, len(sections), 0, 0, 0, len(optional), 0x22)
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    headers = dos + b"PE\0\0" + file_header + optional + table
    return headers + bytes(0x200 - len(headers)) + body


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
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0")
        env.update({name: fill(value) for name, value in case.get("env", {}).items()})
        result = subprocess.run([tool] + [fill(a) for a in case["args"]], capture_output=True, timeout=timeout,
                                env=env)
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
            if "stderr" in case and fill(case["stderr"]) not in stderr:
                problems.append("stderr lacks %r" % fill(case["stderr"]))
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
