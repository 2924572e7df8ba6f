#!/usr/bin/env python3
"""Starts a command the way a desktop menu does: standard input /dev/null, standard output and
standard error a socket (a session's log) or /dev/null, no terminal. Writes the child's pid to
PID_FILE, keeps whatever the child writes in LOG_FILE, and exits with the child's status.

usage: launch_as_menu.py socket|devnull PID_FILE LOG_FILE COMMAND...
"""
import os
import socket
import subprocess
import sys

kind, pid_file, log_file, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
if kind == "socket":
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    output = theirs.fileno()
else:
    ours, theirs = None, None
    output = subprocess.DEVNULL
child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                         start_new_session=True)
if theirs is not None:
    theirs.close()
with open(pid_file + ".tmp", "w") as f:
    f.write(f"{child.pid}\n")
os.rename(pid_file + ".tmp", pid_file)
with open(log_file, "wb") as log:
    while ours is not None:
        data = ours.recv(65536)
        if not data:
            break
        log.write(data)
sys.exit(child.wait())
