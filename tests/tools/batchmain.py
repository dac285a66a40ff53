"""Command line of the fixture writers: one output from the arguments, or
with `--batch FILE` one output per non-blank line of FILE, each line the
arguments in shell syntax (one interpreter start for many outputs)."""
import shlex
import sys


def run(make):
    if sys.argv[1:2] == ["--batch"] and len(sys.argv) == 3:
        with open(sys.argv[2]) as f:
            for line in f:
                if line.strip():
                    make(shlex.split(line))
    else:
        make(sys.argv[1:])
