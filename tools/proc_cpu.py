"""CPU time of processes and of their threads, read from /proc, for the
measuring scripts (make measure, make measure-sound, make web-costs).

A process or thread that has ended meanwhile counts as nothing: the readers
skip it rather than fail, since a measured program may end a thread (or
itself) between listing and reading.
"""
import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class Stat:
    """The fields of a /proc/.../stat line that the scripts use."""

    def __init__(self, text):
        # The name stands in parentheses and may itself hold blanks and ")".
        self.name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 1:].split()
        self.parent = int(fields[1])
        self.cpu_seconds = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # user and system time


def read_stat(path):
    """The Stat of one /proc stat file, or None when its process or thread has ended."""
    try:
        with open(path) as f:
            return Stat(f.read())
    except (OSError, ValueError):
        return None


def process_stat(pid):
    return read_stat(f"/proc/{pid}/stat")


def cpu_seconds(pids):
    """CPU seconds of the processes `pids` together (their threads, ended ones included)."""
    stats = (process_stat(pid) for pid in pids)
    return sum(stat.cpu_seconds for stat in stats if stat is not None)


def thread_ids(pid):
    try:
        return [int(tid) for tid in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return []


def thread_read(pid, file, read):
    """read(text) of each live thread's /proc file `file`, by thread id."""
    found = {}
    for tid in thread_ids(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/{file}") as f:
                found[tid] = read(f.read())
        except (OSError, ValueError, KeyError):
            continue
    return found


def thread_seconds_by_id(pid):
    """CPU seconds of each live thread of a process, by thread id."""
    return {tid: stat.cpu_seconds for tid, stat in thread_read(pid, "stat", Stat).items()}


def summed_by_name(pids, file, read, main=None):
    """read(text) -> (name, number) of each live thread's /proc file `file` in
    the processes `pids`, summed by the thread's name; with `main`, a
    process's own first thread goes by that name instead of the program's."""
    by_name = {}
    for pid in pids:
        for tid, (name, number) in thread_read(pid, file, read).items():
            if main is not None and tid == pid:
                name = main
            by_name[name] = by_name.get(name, 0) + number
    return by_name


def thread_seconds(pids, main=None):
    """CPU seconds of the live threads of the processes `pids`, summed by the thread's name."""
    def read(text):
        stat = Stat(text)
        return stat.name, stat.cpu_seconds
    return summed_by_name(pids, "stat", read, main)


def thread_wakeups(pids, main=None):
    """Times the live threads of the processes `pids` have slept and been
    woken (their voluntary context switches), summed by the thread's name."""
    def read(text):
        fields = dict(line.split(":\t", 1) for line in text.splitlines() if ":\t" in line)
        return fields["Name"], int(fields["voluntary_ctxt_switches"])
    return summed_by_name(pids, "status", read, main)
