#!/usr/bin/env python3
"""Writes a large `squeue --json` answer, as Slurm prints it, from a captured one.

The job objects of the sample are copied byte for byte (Slurm's own layout and
escapes) round-robin until the wanted number of jobs, each with a fresh
job_id. Every job keeps its user, so a reader that asks for that user
converts them all; with --own N only N jobs, spread evenly, belong to the
user named by --user and the others to 500 other users, as on a cluster
whose old Slurm lists every job whatever "-u" asks.

    gen_squeue.py SAMPLE OUT [--jobs N] [--own N --user NAME] [--first-id N]

--first-id (default 100000) numbers the jobs from N: two answers with other
first ids differ in every job's text (a queue where every job changed).

SAMPLE is a captured answer such as tests/fixtures/slurm22/squeue-json.out
(about 3.5 KB a job) or tests/fixtures/slurm24/squeue-json.out (about 10 KB).
Write OUT under /tmp: 50,000 jobs make 180 to 500 MB.
"""
import argparse
import re
import sys


def top_level_objects(text, start):
    """(begin, end) offsets of the objects of the array opening at text[start]."""
    spans, depth, in_string, escaped, begin = [], 0, False, False, None
    for i in range(start, len(text)):
        c = text[i]
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
            continue
        if c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            if depth == 2 and c == "{":
                begin = i
        elif c in "]}":
            depth -= 1
            if depth == 1 and c == "}":
                spans.append((begin, i + 1))
            if depth == 0:
                return spans, i
    raise ValueError("unterminated jobs array")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("sample")
    ap.add_argument("out")
    ap.add_argument("--jobs", type=int, default=50000)
    ap.add_argument("--own", type=int, help="jobs of --user; the others belong to other users")
    ap.add_argument("--user", default="bench")
    ap.add_argument("--first-id", type=int, default=100000)
    args = ap.parse_args()

    text = open(args.sample, encoding="utf-8").read()
    m = re.search(r'"jobs"\s*:\s*\[', text)
    if not m:
        sys.exit("no jobs array in " + args.sample)
    spans, close = top_level_objects(text, m.end() - 1)
    if len(spans) < 2:
        sys.exit("the sample needs at least two jobs")
    head = text[: spans[0][0]]
    separator = text[spans[0][1] : spans[1][0]]
    tail = text[spans[-1][1] :]
    blocks = [text[b:e] for b, e in spans]
    job_id = re.compile(r'("job_id"\s*:\s*)\d+')
    user_name = re.compile(r'("user_name"\s*:\s*)"[^"]*"')
    every = max(1, args.jobs // args.own) if args.own else 0

    with open(args.out, "w", encoding="utf-8") as out:
        out.write(head)
        chunk = []
        for n in range(args.jobs):
            block = job_id.sub(lambda g: g.group(1) + str(args.first_id + n), blocks[n % len(blocks)], count=1)
            if every:
                owner = args.user if n % every == 0 and n // every < args.own else "user%03d" % (n % 500)
                block = user_name.sub(lambda g: g.group(1) + '"' + owner + '"', block, count=1)
            if n:
                chunk.append(separator)
            chunk.append(block)
            if len(chunk) >= 2000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))
        out.write(tail)


if __name__ == "__main__":
    main()
