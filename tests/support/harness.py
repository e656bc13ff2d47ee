"""What the tests that drive real programs (a window, a compositor, a sound
server) share: waiting for a condition, and ending the programs they started."""
import subprocess
import time


def wait_for(what, condition, fail, limit, step=0.05):
    """Gives condition()'s first true result; fail("gave up waiting for WHAT") after `limit` seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(step)
    fail("gave up waiting for " + what)


def stop_all(processes, grace=5.0):
    """Ends the programs in `processes`, the last started first: asked to end, killed after `grace` seconds."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    processes.clear()
