#!/usr/bin/python3
# Runs inside a terminal: records every byte the terminal sends as a hex pair per line, and the
# word INT for every interrupt signal, into the file named by the first argument.
import os
import signal
import sys
import termios
import tty

log = open(sys.argv[1], "a", buffering=1)
signal.signal(signal.SIGINT, lambda *_: log.write("INT\n"))
tty.setraw(sys.stdin.fileno())
log.write("ready\n")
while True:
    data = os.read(sys.stdin.fileno(), 1)
    if not data:
        break
    log.write(data.hex() + "\n")
