#!/usr/bin/env python3
"""Runs a host program against the simulated terminal.

    simline.py --sim RUVPOS_SIM --shim LIBRUVPOS_PTYLINE [--sim-arg ARG]... -- COMMAND...

Starts `ruvpos-sim --pty` with the given arguments, puts the pty's path in
place of every @PORT@ of COMMAND and runs COMMAND with the line-settings shim
preloaded, which a pty needs to take the terminal's 7E2. Exits with the
command's status. The simulator stops when its standard input closes.

As a module, `simulator()` gives the same line to a test.
"""

import argparse
import contextlib
import os
import subprocess
import sys


@contextlib.contextmanager
def simulator(sim, sim_args=()):
    """Yields the device path of a simulated terminal; stops it on exit."""
    process = subprocess.Popen([sim, "--pty", *sim_args], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        port = process.stdout.readline().strip()
        if not port:
            raise RuntimeError("ruvpos-sim did not start: " + process.stderr.read())
        yield port
    finally:
        # The end of its input stops the simulator; a simulator that does not
        # stop is a failure of its own.
        try:
            _, errors = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        if process.returncode != 0:
            raise RuntimeError(f"ruvpos-sim exited with {process.returncode}: {errors}")


def preloaded(shim, environment=None):
    """The environment with the shim appended to LD_PRELOAD."""
    env = dict(os.environ if environment is None else environment)
    env["LD_PRELOAD"] = ":".join(p for p in (env.get("LD_PRELOAD", ""), shim) if p)
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--sim-arg", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    with simulator(args.sim, args.sim_arg) as port:
        result = subprocess.run([word.replace("@PORT@", port) for word in command],
                                env=preloaded(args.shim), check=False)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
