#!/usr/bin/python3
"""The README's walkthrough, run as it stands there, against the built programs.

The commands are the indented blocks that follow a "<!-- walkthrough -->" line in README.md, in
their order, run one after the other in one bash session (so that the variables of one block
reach the next); a block after "<!-- walkthrough: runs apart -->" is one a reader runs in a
terminal of its own (the server, the node): it starts at that point in the background, in a
session of its own, and runs until the end. The walkthrough passes when its last command answers the keyed request with the
server's /hello through the node.

The walkthrough names fixed ports (3000, 6379, 8080), so everything runs in a network namespace
of its own, with only a loopback device. It runs in a scratch copy of the repository's layout:
home/ copied, build/ holding the built programs, scripts/run as it is, and scripts/setup and
scripts/build replaced by steps that only say that the packages are there and the programs
built (this test's build made them).

    readme_walkthrough_test.py --readme README.md --scripts scripts --home home \\
        --program build/orv-analytics --gateway-host build/.../orv-gateway-host
Exits 77 (skipped) where no network namespace can be made.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TIMEOUT_SECONDS = 180
IN_NAMESPACE = "ORV_WALKTHROUGH_IN_NAMESPACE"


class Failure(Exception):
    pass


def blocks(readme_text):
    """(runs_apart, commands) of each marked block, in order: the indented lines right after
    the marker, up to the first line that is not indented."""
    found = []
    lines = readme_text.split("\n")
    for i, line in enumerate(lines):
        marker = re.fullmatch(r"<!-- walkthrough(: runs apart)? -->", line.strip())
        if not marker:
            continue
        body = []
        for text in lines[i + 1:]:
            if not text.startswith("    "):
                break
            body.append(text[4:])
        if not body:
            raise Failure(f"README line {i + 1}: a walkthrough marker without commands after it")
        found.append((marker.group(1) is not None, "\n".join(body) + "\n"))
    return found


def layout(tmp, args):
    """The scratch copy the commands run in; gives its root."""
    root = os.path.join(tmp, "repo")
    shutil.copytree(args.home, os.path.join(root, "home"),
                    ignore=shutil.ignore_patterns("data"))
    scripts = os.path.join(root, "scripts")
    os.makedirs(scripts)
    shutil.copy(os.path.join(args.scripts, "run"), scripts)
    with open(os.path.join(scripts, "setup"), "w") as f:
        f.write('echo "setup: (walkthrough test) the packages are installed"\n')
    with open(os.path.join(scripts, "build"), "w") as f:
        f.write('echo "build: (walkthrough test) the programs are built: $*"\n')
    build = os.path.join(root, "build")
    node_dir = os.path.join(build, "tests", "support", "gateway_host")
    os.makedirs(node_dir)
    os.symlink(args.program, os.path.join(build, "orv-analytics"))
    os.symlink(args.gateway_host, os.path.join(node_dir, "orv-gateway-host"))
    return root


def script(steps, tmp):
    """One bash script of the walkthrough: its blocks in order, each that runs apart started in
    the background in a session of its own (its process group's id written to `apart.pids`)."""
    text = ""
    for n, (runs_apart, commands) in enumerate(steps):
        if runs_apart:
            log = os.path.join(tmp, f"apart-{n}.log")
            text += (f"setsid bash -c {shlex.quote(commands)} >{shlex.quote(log)} 2>&1 "
                     f"</dev/null &\necho $! >>{shlex.quote(os.path.join(tmp, 'apart.pids'))}\n")
        else:
            text += commands
    return text


def run(args, tmp):
    with open(args.readme) as f:
        steps = blocks(f.read())
    if not any(apart for apart, _ in steps) or not any(not apart for apart, _ in steps):
        raise Failure("the README marks no walkthrough, or none of its parts")
    root = layout(tmp, args)
    try:
        try:
            done = subprocess.run(["bash", "-c", script(steps, tmp)], cwd=root,
                                  capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired as e:
            raise Failure(f"the walkthrough did not end within {TIMEOUT_SECONDS} s:\n"
                          f"{text_of(e.stdout)}\n{text_of(e.stderr)}") from None
        out = done.stdout
        print(out, end="")
        status = re.search(r"^HTTP/1\.1 (\d+)", out, re.M)
        if not status or status.group(1) != "200" or '{"status": "ok"}' not in out:
            raise Failure("the keyed request through the node was not answered with the "
                          f"server's /hello:\n{out[-3000:]}\n{done.stderr[-3000:]}")
    except BaseException:
        for n, (runs_apart, _) in enumerate(steps):
            if runs_apart:
                log = os.path.join(tmp, f"apart-{n}.log")
                sys.stderr.write(f"--- {log} ---\n" + tail(log))
        raise
    finally:
        stop_apart(os.path.join(tmp, "apart.pids"))
        # scripts/run leaves its Redis running, as it says; this namespace's Redis goes here.
        subprocess.run(["redis-cli", "-p", "6379", "shutdown", "nosave"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)


def text_of(output):
    """What a timed-out run had printed (bytes there, whatever the run asked for)."""
    if isinstance(output, bytes):
        return output.decode(errors="replace")
    return output or ""


def stop_apart(pids_file):
    """Ends the process groups of the blocks that ran apart: SIGTERM, then SIGKILL after 10 s."""
    try:
        with open(pids_file) as f:
            groups = [int(line) for line in f if line.strip()]
    except OSError:
        return
    for signum in (signal.SIGTERM, signal.SIGKILL):
        for group in groups:
            try:
                os.killpg(group, signum)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(alive(g) for g in groups):
            time.sleep(0.1)


def alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


def tail(path, lines=40):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def main():
    parser = argparse.ArgumentParser()
    for name in ("readme", "scripts", "home", "program", "gateway-host"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    for name in ("readme", "scripts", "home", "program", "gateway_host"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    if os.environ.get(IN_NAMESPACE) != "1":
        # Again, in a network namespace of its own (as root, or as a user mapped to root).
        if not shutil.which("unshare") or subprocess.run(
                ["unshare", "-rn", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            print("walkthrough: no network namespace can be made here; skipped")
            return SKIP
        env = dict(os.environ, **{IN_NAMESPACE: "1"})
        return subprocess.run(["unshare", "-rn", sys.executable] + sys.argv, env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    with tempfile.TemporaryDirectory(prefix="orv-walkthrough-") as tmp:
        try:
            run(args, tmp)
        except Failure as e:
            print(f"FAIL: {e}", file=sys.stderr)
            return 1
    print("walkthrough: the keyed request was answered through the registered node")
    return 0


if __name__ == "__main__":
    sys.exit(main())
