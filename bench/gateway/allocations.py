#!/usr/bin/env python3
"""Heap allocations per request in a callgrind profile read from stdin: the calls made to
malloc, calloc, realloc and operator new from code that is not itself one of them, divided by
the requests given as the first argument. With --by-caller, the callers that allocate most.

    cat callgrind.out.* | python3 bench/gateway/allocations.py REQUESTS [--by-caller]
"""
import collections
import re
import sys

ALLOCATORS = re.compile(r"^(malloc|calloc|realloc|operator new\(unsigned long\))$")
NAMED = re.compile(r"\((\d+)\)(?: (.*))?")


def main():
    requests = int(sys.argv[1])
    by_caller = "--by-caller" in sys.argv[2:]
    names = {}  # callgrind writes a function's name once, then only its number

    def name(text):
        found = NAMED.match(text)
        if not found:
            return text
        if found.group(2):
            names[found.group(1)] = found.group(2)
        return names.get(found.group(1), found.group(1))

    calls = collections.Counter()
    caller = callee = None
    for line in sys.stdin:
        if line.startswith("fn="):
            caller = name(line[3:].strip())
        elif line.startswith(("cfn=", "cfi=", "cob=")):
            if line.startswith("cfn="):
                callee = name(line[4:].strip())
        elif line.startswith("calls=") and callee is not None:
            if ALLOCATORS.match(callee) and not ALLOCATORS.match(caller or ""):
                calls[caller] += int(line.split()[0][len("calls="):])
            callee = None
    total = sum(calls.values())
    print("%.2f" % (total / requests if requests else 0))
    if by_caller:
        for function, count in calls.most_common(12):
            print("  %6.2f %s" % (count / requests, function[:150]))


if __name__ == "__main__":
    main()
