#!/usr/bin/env python3
"""Writes a large `sacct -n -P --format=JobID,...,ExitCode` answer from a captured one.

The sample's jobs, each with the step lines that follow it (N.batch, N.0, ...),
are copied round-robin until the wanted number of jobs, each job and its steps
with a fresh job number; everything else on the lines stays as Slurm printed it.

    gen_sacct.py SAMPLE OUT [--jobs N]

SAMPLE is a captured answer such as tests/fixtures/slurm24/sacct-history-7days.out.
100,000 jobs make about 200,000 lines (12 MB).
"""
import argparse
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("sample")
    ap.add_argument("out")
    ap.add_argument("--jobs", type=int, default=100000)
    args = ap.parse_args()

    groups = []  # [(what follows the job number, rest of the job line, [(step suffix, rest of the step line)])]
    for line in open(args.sample, encoding="utf-8").read().splitlines():
        job_id, sep, rest = line.partition("|")
        if not sep:
            continue
        job, dot, suffix = job_id.partition(".")
        if dot:
            if groups:
                groups[-1][2].append((suffix, rest))
        else:
            # Array and heterogeneous ids keep what follows the number.
            groups.append((job.lstrip("0123456789"), rest, []))
    if not groups:
        sys.exit("no job lines in " + args.sample)

    with open(args.out, "w", encoding="utf-8") as out:
        chunk = []
        for n in range(args.jobs):
            tail, rest, steps = groups[n % len(groups)]
            job_id = str(1000000 + n) + tail
            chunk.append(job_id + "|" + rest + "\n")
            for suffix, step_rest in steps:
                chunk.append(job_id + "." + suffix + "|" + step_rest + "\n")
            if len(chunk) >= 4000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))


if __name__ == "__main__":
    main()
