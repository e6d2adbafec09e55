#!/usr/bin/python3
"""Start-up of the server: from exec to the first answer of /hello on an empty embedded store.

Each run starts the program in a fresh scratch folder (a new, empty store) against one
throwaway redis-server, polls /hello on loopback until it answers 200, and reads from /proc:

  wall   milliseconds from the fork that execs the program to the first 200 of /hello
  faults page faults of the program up to that answer
  cpu    user+sys milliseconds of the program's threads up to that answer (the sum of their
         schedstat run times: less noisy than the wall time on a busy machine). Threads that
         ended before the answer (such as a helper of the start) are not counted.
  threads, rss
         thread count and resident memory once the server has idled for `--idle` seconds
  syncs  with --syncs, after the runs: the waits for the disk (fsync, fdatasync) of one more
         start under strace, up to the first answer of /hello (a figure the machine's load
         does not change, unlike the times)

With --restart, each measured start is the second on its scratch folder: the store the first
(unmeasured) start made is opened again, as after a restart. --trace FILE writes the system
calls of one more start, every thread's, with times (strace -f -tt -T), up to the first answer
of /hello (its last lines are the answer's). --faults FILE records where the page faults of one
more start land, up to the first answer (perf record -e page-faults -d -g, stopped through its
control fifo at the answer), into FILE, and prints them by mapping (the data address's file,
"anon" for the heap and other anonymous memory) and by the function that faulted. --profile FILE
does the same for the time (perf record -F 20000 -g) and prints the functions that take most.
--instructions counts the instructions of one more start of each program under callgrind up to
the first answer, each thread's (a figure the machine's load does not change).

Prints every run and the median of each figure. With --reference, the two programs start in
turn, run after run, on the same Redis (a shared machine's load then weighs on both alike), and
the medians of both and their ratio are printed. --cpus pins the programs (and Redis) to the
listed CPUs.

    bench/startup/startup.py --program build/orv-analytics --home home [--runs 5] [--idle 1]
    bench/startup/startup.py --program new --reference old --home home --runs 15 --cpus 2,3
    bench/startup/startup.py --program build/orv-analytics --home home --restart --trace t.txt
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def hello_status(port):
    """The status of GET /hello, or None while nothing answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(b"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            head = s.recv(64)
    except OSError:
        return None
    parts = head.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None


def cpu_ms(pid):
    """On-CPU time of every thread of `pid` so far, in milliseconds."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total / 1e6


def page_faults(pid):
    """Page faults of the program so far (every thread's, minor and major): each costs the
    kernel a trap, and on virtual machines a flush of the address translations too."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    return int(fields[7]) + int(fields[9])  # minflt, majflt


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0]) / 1024


def pinned(cpus):
    """A preexec_fn that pins the child to `cpus` (None: no pinning)."""
    if not cpus:
        return None
    return lambda: os.sched_setaffinity(0, cpus)


def start_redis(tmp, cpus):
    port = free_port()
    proc = subprocess.Popen(["redis-server", "--port", str(port), "--bind", "127.0.0.1",
                             "--save", "", "--appendonly", "no", "--dir", tmp],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=pinned(cpus))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.sendall(b"PING\r\n")
                if s.recv(16).startswith(b"+PONG"):
                    return proc, port
        except OSError:
            time.sleep(0.02)
    proc.kill()
    sys.exit("redis-server did not answer")


def one_run(program, home, redis_port, idle, extra_conf, cpus, wrapper=(), on_answer=None,
            restart=False):
    tmp = tempfile.mkdtemp(prefix="orv-startup-")
    try:
        if restart:
            start_once(tmp, program, home, redis_port, 0, extra_conf, cpus)
        return start_once(tmp, program, home, redis_port, idle, extra_conf, cpus, wrapper,
                          on_answer)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def start_once(tmp, program, home, redis_port, idle, extra_conf, cpus, wrapper=(),
               on_answer=None):
    port = free_port()
    conf = {"listen_port": port, "mongo_url": "embedded:" + os.path.join(tmp, "store"),
            "redis_host": "127.0.0.1", "redis_port": redis_port, "home_dir": home,
            "admin_secret": "startup-bench-secret", "page_size": 10}
    conf.update(extra_conf)
    conf_path = os.path.join(tmp, "orv_analytics.conf")
    with open(conf_path, "w") as f:
        json.dump(conf, f)
    log = open(os.path.join(tmp, "server.log"), "wb")
    begun = time.monotonic()
    # A group of its own: stopping it stops a wrapper (strace) and the server alike.
    proc = subprocess.Popen([*wrapper, program, "--conf", conf_path], cwd=tmp,
                            stdin=subprocess.DEVNULL, start_new_session=True,
                            stdout=log, stderr=subprocess.STDOUT, preexec_fn=pinned(cpus))
    try:
        deadline = begun + 30
        while hello_status(port) != 200:
            if proc.poll() is not None or time.monotonic() > deadline:
                log.close()
                with open(os.path.join(tmp, "server.log"), errors="replace") as f:
                    sys.stderr.write(f.read()[-4000:])
                sys.exit("the server did not answer /hello")
            time.sleep(0.0005)
        wall = (time.monotonic() - begun) * 1000
        if on_answer:
            on_answer()
        cpu = cpu_ms(proc.pid)
        faults = page_faults(proc.pid)
        time.sleep(idle)
        threads, rss = status_fields(proc.pid)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        log.close()
    return {"wall": wall, "cpu": cpu, "faults": faults, "threads": threads, "rss": rss}


def write_trace(path, program, home, redis_port, extra_conf, cpus, restart):
    """Every system call of one start, up to its first answer of /hello, into `path`."""
    with tempfile.NamedTemporaryFile(prefix="orv-startup-strace-", delete=False) as f:
        trace = f.name

    def keep():
        # strace writes each call as it ends: what the file holds now came before the answer.
        shutil.copyfile(trace, path)

    try:
        wrapper = ("strace", "-f", "-qq", "-tt", "-T", "-o", trace)
        one_run(program, home, redis_port, 0, extra_conf, cpus, wrapper, keep, restart)
    finally:
        os.unlink(trace)


def count_syncs(program, home, redis_port, extra_conf, cpus, restart):
    """The fsync and fdatasync calls of one start, up to its first answer of /hello."""
    with tempfile.NamedTemporaryFile(prefix="orv-startup-strace-", delete=False) as f:
        trace = f.name
    counted = []

    def count():
        # strace writes each call as it ends: what the file holds now came before the answer.
        with open(trace) as t:
            counted.append(sum(1 for line in t if "sync(" in line))

    try:
        wrapper = ("strace", "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", trace)
        one_run(program, home, redis_port, 0, extra_conf, cpus, wrapper, count, restart)
        return counted[0]
    finally:
        os.unlink(trace)


def record_perf(path, events, program, home, redis_port, extra_conf, cpus, restart):
    """perf record of one start, up to its first answer of /hello."""
    fifo_dir = tempfile.mkdtemp(prefix="orv-startup-perf-")
    control = os.path.join(fifo_dir, "control")
    os.mkfifo(control)
    # Opened for reading and writing, the fifo never blocks its opener nor gives perf an end.
    keep_open = os.open(control, os.O_RDWR)

    def stop_recording():
        os.write(keep_open, b"disable\n")
        time.sleep(0.2)  # perf reads the fifo in its poll loop

    try:
        wrapper = ("perf", "record", "-q", *events, "--control", f"fifo:{control}", "-o", path)
        one_run(program, home, redis_port, 0, extra_conf, cpus, wrapper, stop_recording,
                restart)
    finally:
        os.close(keep_open)
        shutil.rmtree(fifo_dir, ignore_errors=True)


def count_instructions(program, home, redis_port, extra_conf, cpus, restart):
    """Instructions of one more start under callgrind, up to its first answer of /hello: every
    thread's total (ld.so and the static initialisers are the first thread's), largest first."""
    out_dir = tempfile.mkdtemp(prefix="orv-startup-callgrind-")
    out = os.path.join(out_dir, "callgrind.out")

    def dump_server():
        # Only this start's valgrind (found by its output file), never another program's.
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if out.encode() in f.read():
                        subprocess.run(["callgrind_control", "--dump=answer", pid],
                                       capture_output=True)
                        return
            except OSError:
                pass

    try:
        wrapper = ("valgrind", "--tool=callgrind", "--separate-threads=yes",
                   "--callgrind-out-file=" + out)
        one_run(program, home, redis_port, 0, extra_conf, cpus, wrapper, dump_server, restart)
        threads = []
        for name in os.listdir(out_dir):
            with open(os.path.join(out_dir, name)) as f:
                text = f.read()
            if "dump answer" not in text:
                continue
            totals = [line for line in text.splitlines() if line.startswith("totals:")]
            if totals:
                threads.append(int(totals[0].split()[1]))
        return sorted(threads, reverse=True)
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def record_faults(path, program, home, redis_port, extra_conf, cpus, restart):
    """Where the page faults of one start land, up to its first answer of /hello."""
    record_perf(path, ("-e", "page-faults", "-c", "1", "-d", "-g"), program, home, redis_port,
                extra_conf, cpus, restart)
    for sort in ("dso_daddr", "dso,sym"):
        report = subprocess.run(["perf", "report", "-i", path, "--mem-mode", "--no-children",
                                 "-g", "none", "--sort", sort, "--stdio", "-n"],
                                capture_output=True, text=True).stdout
        lines = [line for line in report.splitlines() if line.strip() and not line.startswith("#")]
        print(f"faults by {sort}:")
        print("\n".join(lines[:25]))


def record_profile(path, program, home, redis_port, extra_conf, cpus, restart):
    """Where the time of one start goes, up to its first answer of /hello."""
    record_perf(path, ("-F", "20000", "-g"), program, home, redis_port, extra_conf, cpus,
                restart)
    report = subprocess.run(["perf", "report", "-i", path, "--no-children", "-g", "none",
                             "--sort", "dso,sym", "--stdio", "-n"],
                            capture_output=True, text=True).stdout
    lines = [line for line in report.splitlines() if line.strip() and not line.startswith("#")]
    print("time by dso,sym:")
    print("\n".join(lines[:40]))


def show(label, r):
    print(f"{label}: {r['wall']:7.1f} ms wall  {r['cpu']:6.1f} ms cpu  {r['faults']:5.0f} faults  "
          f"{r['threads']:3.0f} threads  {r['rss']:5.1f} MB resident", flush=True)


def medians(runs):
    return {k: statistics.median(r[k] for r in runs) for k in runs[0]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--reference", help="a second program, started in turn with the first")
    parser.add_argument("--home", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=1.0)
    parser.add_argument("--cpus", default="", help="CPUs to pin to, such as 2,3")
    parser.add_argument("--syncs", action="store_true",
                        help="count the waits for the disk of one more start (needs strace)")
    parser.add_argument("--restart", action="store_true",
                        help="measure the second start on each store instead of the first")
    parser.add_argument("--trace", help="write the system calls of one more start to this file")
    parser.add_argument("--profile", help="record where the time of one more start goes to this "
                        "file (perf data) and print the functions that take most")
    parser.add_argument("--instructions", action="store_true",
                        help="count the instructions of one more start under callgrind (needs "
                        "valgrind), each thread's, up to the first answer")
    parser.add_argument("--faults", help="record the page faults of one more start to this file "
                        "(perf data) and print where they land")
    parser.add_argument("--conf", default="{}",
                        help="JSON object of settings added to the configuration")
    args = parser.parse_args()
    programs = {"program": os.path.abspath(args.program)}
    if args.reference:
        programs["reference"] = os.path.abspath(args.reference)
    home = os.path.abspath(args.home)
    extra = json.loads(args.conf)
    cpus = {int(c) for c in args.cpus.split(",") if c.strip()}

    tmp = tempfile.mkdtemp(prefix="orv-startup-redis-")
    redis, redis_port = start_redis(tmp, cpus)
    try:
        runs = {name: [] for name in programs}
        for i in range(args.runs):
            for name, program in programs.items():
                r = one_run(program, home, redis_port, args.idle, extra, cpus,
                            restart=args.restart)
                runs[name].append(r)
                show(f"run {i + 1} {name}" if args.reference else f"run {i + 1}", r)
        med = {name: medians(r) for name, r in runs.items()}
        for name in programs:
            show(f"median {name}" if args.reference else "median", med[name])
        if args.reference:
            print(f"ratio program/reference: wall {med['program']['wall'] / med['reference']['wall']:.3f}"
                  f"  cpu {med['program']['cpu'] / med['reference']['cpu']:.3f}")
        if args.syncs:
            for name, program in programs.items():
                print(f"syncs {name}: {count_syncs(program, home, redis_port, extra, cpus, args.restart)}")
        if args.instructions:
            for name, program in programs.items():
                threads = count_instructions(program, home, redis_port, extra, cpus,
                                             args.restart)
                print(f"instructions {name}: {sum(threads):,} up to the answer; by thread: "
                      + ", ".join(f"{n:,}" for n in threads if n >= 100000))
        if args.trace:
            write_trace(args.trace, programs["program"], home, redis_port, extra, cpus,
                        args.restart)
        if args.profile:
            record_profile(args.profile, programs["program"], home, redis_port, extra, cpus,
                           args.restart)
        if args.faults:
            record_faults(args.faults, programs["program"], home, redis_port, extra, cpus,
                          args.restart)
        print(f"load: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    finally:
        redis.terminate()
        redis.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
