"""What tools/window_costs and tools/view_costs share: a private X server through tools/xvfb,
libfaketime's path, the present probe's log, and a process's CPU time and memory."""

import glob
import os
import select
import subprocess
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))


def libfaketime():
    """The path of libfaketime.so.1, or None when it is not installed."""
    out = subprocess.run(["dpkg", "-L", "libfaketime"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.endswith("/libfaketime.so.1"):
            return line
    return None


def start_xvfb(workdir, screen=None):
    """A private X server (tools/xvfb, its messages in WORKDIR/xvfb.log; SCREEN as WxHxD for
    another size): (the launcher, the display), or (None, None) when it is not ready in 12 s."""
    log = open(os.path.join(workdir, "xvfb.log"), "w")
    env = dict(os.environ, RDOT_XVFB_SCREEN=screen) if screen else None
    xvfb = subprocess.Popen([os.path.join(TOOLS, "xvfb")], stdout=subprocess.PIPE, stderr=log,
                            stdin=subprocess.DEVNULL, env=env)
    line = b""
    deadline = time.monotonic() + 12
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([xvfb.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(xvfb.stdout.fileno(), 16)
        if not chunk:
            break
        line += chunk
    if not line.startswith(b":"):
        xvfb.terminate()
        xvfb.wait()
        return None, None
    return xvfb, line.decode().strip()


def read_presents(path):
    """The times the present probe logged, in nanoseconds ([] before the first)."""
    try:
        with open(path) as f:
            return [int(value) for value in f.read().split()]
    except FileNotFoundError:
        return []


def cpu_ns(pid):
    """CPU time of all the process's threads, in nanoseconds (schedstat, or stat in ticks)."""
    total = 0
    found = False
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
                found = True
        except (OSError, ValueError, IndexError):
            pass
    if found:
        return total
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    """A field of /proc/PID/status in kB (VmHWM, VmRSS), 0 when absent."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0
