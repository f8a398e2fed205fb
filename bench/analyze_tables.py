#!/usr/bin/python3
"""Writes hostile tables for `tessvane-record --analyze`: many instance columns, many long-form
instances, or many names.

    analyze_tables.py KIND COUNT PATH

KIND: wide (COUNT instances of one name, one threads column each, two rows), long (COUNT
instances in long form, one line each, in one row), names (COUNT names of one instance each,
wide).
"""
import sys

BOM = "\ufeff"
CLOCK = "2026-12-25T10:00:00+08:00"


def wide(count, out, label):
    out.write(BOM + "经过秒数,时刻")
    for i in range(count):
        out.write(f",{label(i)} [{i + 1}] 线程计数")
    out.write("\r\n")
    for second in (0, 1):
        out.write(f"{second},{CLOCK}")
        out.write(",1" * count)
        out.write("\r\n")


def long_form(count, out):
    out.write(BOM + "经过秒数,时刻,进程,PID,线程计数\r\n")
    line = f"0,{CLOCK},w,"
    for i in range(count):
        out.write(f"{line}{i + 1},1\r\n")


def main():
    kind, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "w", encoding="utf-8", newline="") as out:
        if kind == "wide":
            wide(count, out, lambda i: "w")
        elif kind == "names":
            wide(count, out, lambda i: f"n{i}")
        elif kind == "long":
            long_form(count, out)
        else:
            sys.exit(f"unknown kind {kind}")


main()
