#!/usr/bin/python3
"""Whole runs of several commands over one series, in a new random order in
each round, so that what a run leaves behind for the next (a filesystem
still settling the outputs removed before it) and a machine whose speed
drifts fall on every command alike.

  bench/shuffled_runs.py ROUNDS FOLDER -- COMMAND ... [-- COMMAND ...]

Each COMMAND runs in FOLDER, after every FOLDER/*.hnddc is removed and the
filesystem flushed, untimed (FRESH=0 in the environment keeps the outputs of
the run before, so that each run writes over them). Words NAME=VALUE at the
start of a command are set in its environment. Prints for each command the
medians of its CPU (user + system), user, system and wall seconds, from the
operating system's accounting of the finished child, and for each command
after the first the median of the pair-by-pair ratios of the first one's CPU
and wall time to its own.
"""
import glob
import os
import random
import statistics
import subprocess
import sys
import time


def run(words: list[str], folder: str, fresh: bool) -> tuple[float, float, float, float]:
    env = dict(os.environ)
    while words and "=" in words[0]:
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    if fresh:
        for output in glob.glob(os.path.join(folder, "*.hnddc")):
            os.unlink(output)
        os.sync()
    start = time.monotonic()
    child = subprocess.Popen(words, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    return usage.ru_utime + usage.ru_stime, usage.ru_utime, usage.ru_stime, wall


def main() -> None:
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    rounds, folder = int(sys.argv[1]), sys.argv[2]
    commands: list[list[str]] = []
    for word in sys.argv[3:]:
        if word == "--":
            commands.append([])
        else:
            commands[-1].append(word)
    fresh = os.environ.get("FRESH", "1") != "0"
    times: list[list[tuple[float, float, float, float]]] = [[] for _ in commands]
    for _ in range(rounds):
        order = list(range(len(commands)))
        random.shuffle(order)
        for k in order:
            times[k].append(run(list(commands[k]), folder, fresh))
    for command, runs in zip(commands, times):
        cpu, user, system, wall = (statistics.median(r[i] for r in runs) for i in range(4))
        print(f"{' '.join(command)}\n  cpu {cpu:.3f}  user {user:.3f}  system {system:.3f}  wall {wall:.3f}")
    for k in range(1, len(commands)):
        cpu = statistics.median(a[0] / b[0] for a, b in zip(times[0], times[k]))
        wall = statistics.median(a[3] / b[3] for a, b in zip(times[0], times[k]))
        print(f"first against command {k + 1}: cpu {cpu:.3f}  wall {wall:.3f}")


if __name__ == "__main__":
    main()
