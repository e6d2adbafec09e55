#!/usr/bin/python3
"""Start-up of the server: from exec to the first answer of /hello on an empty embedded store.

Each run starts the program in a fresh scratch folder (a new, empty store) against one
throwaway redis-server, polls /hello on loopback until it answers 200, and reads from /proc:

  wall   milliseconds from the fork that execs the program to the first 200 of /hello
  cpu    user+sys milliseconds of all the program's threads up to that answer (the sum of their
         schedstat run times: less noisy than the wall time on a busy machine)
  threads, rss
         thread count and resident memory once the server has idled for `--idle` seconds

Prints every run and the median of each figure.

    bench/startup/startup.py --program build/orv-analytics --home home [--runs 5] [--idle 1]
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


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0]) / 1024


def start_redis(tmp):
    port = free_port()
    proc = subprocess.Popen(["redis-server", "--port", str(port), "--bind", "127.0.0.1",
                             "--save", "", "--appendonly", "no", "--dir", tmp],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


def one_run(program, home, redis_port, idle, extra_conf):
    tmp = tempfile.mkdtemp(prefix="orv-startup-")
    try:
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
        proc = subprocess.Popen([program, "--conf", conf_path], cwd=tmp, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT)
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
            cpu = cpu_ms(proc.pid)
            time.sleep(idle)
            threads, rss = status_fields(proc.pid)
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            log.close()
        return {"wall": wall, "cpu": cpu, "threads": threads, "rss": rss}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=1.0)
    parser.add_argument("--conf", default="{}",
                        help="JSON object of settings added to the configuration")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    home = os.path.abspath(args.home)
    extra = json.loads(args.conf)

    tmp = tempfile.mkdtemp(prefix="orv-startup-redis-")
    redis, redis_port = start_redis(tmp)
    try:
        runs = []
        for i in range(args.runs):
            r = one_run(program, home, redis_port, args.idle, extra)
            runs.append(r)
            print(f"run {i + 1}: {r['wall']:7.1f} ms wall  {r['cpu']:6.1f} ms cpu  "
                  f"{r['threads']:3d} threads  {r['rss']:5.1f} MB resident", flush=True)
        med = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
        print(f"median: {med['wall']:7.1f} ms wall  {med['cpu']:6.1f} ms cpu  "
              f"{med['threads']:3.0f} threads  {med['rss']:5.1f} MB resident")
    finally:
        redis.terminate()
        redis.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
