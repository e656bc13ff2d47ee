"""Starts an Xvfb for the measuring scripts: on a free display unless one is given."""
import os
import subprocess
import time


def start(width, height, number=None):
    """Starts Xvfb at width x height; gives (":N", the process). With `number`
    None, Xvfb picks a free display and writes its number on a descriptor."""
    screen = ["-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"]
    if number is None:
        read_end, write_end = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end)] + screen, pass_fds=(write_end,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            found = numbers.readline().strip()
        if not found:
            server.kill()
            raise RuntimeError("Xvfb did not start")
        return ":" + found, server
    display = f":{number}"
    server = subprocess.Popen(["Xvfb", display] + screen, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = f"/tmp/.X11-unix/X{number}"
    for _ in range(200):
        if server.poll() is not None:
            raise RuntimeError(f"Xvfb could not start on {display} (taken?)")
        if os.path.exists(socket):
            break
        time.sleep(0.025)
    return display, server
