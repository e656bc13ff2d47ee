#!/usr/bin/env python3
"""The measuring scripts' /proc readers: a stat line whose thread name holds
blanks and parentheses, a live thread's CPU found under its own name, and a
process that has ended counted as nothing."""
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proc_cpu  # noqa: E402


def fail(message):
    print("proc_cpu test: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    ticks = proc_cpu.CLOCK_TICKS
    # pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime ...
    stat = proc_cpu.Stat(f"4242 (SDL (a) b) S 17 1 1 0 -1 0 0 0 0 0 {3 * ticks} {2 * ticks} 0 0 20 0 4 0\n")
    if (stat.name, stat.parent, stat.cpu_seconds) != ("SDL (a) b", 17, 5.0):
        fail("read %r, %d, %.2f from the stat line" % (stat.name, stat.parent, stat.cpu_seconds))

    # A thread named as the game names its threads, busy until /proc shows its CPU.
    pid, named, done = os.getpid(), threading.Event(), threading.Event()

    def burn():
        with open(f"/proc/self/task/{threading.get_native_id()}/comm", "w") as f:
            f.write("karomix-busy")
        named.set()
        while not done.is_set():
            sum(range(1000))
    burner = threading.Thread(target=burn)
    burner.start()
    named.wait()
    try:
        for _ in range(10000):
            seconds = proc_cpu.thread_seconds([pid], main="main")
            if seconds.get("karomix-busy", 0) >= 2 / ticks:
                break
        else:
            fail("the busy thread never showed its CPU: %r" % seconds)
        if set(seconds) != {"main", "karomix-busy"}:
            fail("threads by name: %r" % seconds)
        if proc_cpu.cpu_seconds([pid]) < seconds["karomix-busy"]:
            fail("the process took less CPU than its thread")
        by_id = proc_cpu.thread_seconds_by_id(pid)
        if set(by_id) != {pid, burner.native_id}:
            fail("threads by id: %r" % by_id)
        if set(proc_cpu.thread_wakeups([pid], main="main")) != {"main", "karomix-busy"}:
            fail("wake-ups by name: %r" % proc_cpu.thread_wakeups([pid], main="main"))
    finally:
        done.set()
        burner.join()

    ended = subprocess.Popen(["true"])
    ended.wait()
    if proc_cpu.cpu_seconds([ended.pid]) != 0 or proc_cpu.thread_seconds([ended.pid]) or \
            proc_cpu.thread_seconds_by_id(ended.pid) or proc_cpu.process_stat(ended.pid) is not None:
        fail("a process that has ended counted as something")
    print("proc_cpu test: passed")


if __name__ == "__main__":
    main()
