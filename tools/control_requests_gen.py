#!/usr/bin/env python3
"""Makes the control-request contract's code from its table.

Usage: control_requests_gen.py <table> header <output .h>
       control_requests_gen.py <table> driver <output .cpp>

`header` writes the request numbers and the table's rows for both ends (the
device library and the driver) into one header; `driver` writes the driver's
request table with its handlers. Outputs are rewritten only when their text
changed, so an unchanged table rebuilds nothing.
"""
import os
import sys

DIRECTIONS = {"-": "ioc_none", "W": "ioc_write", "R": "ioc_read", "RW": "ioc_both"}
TABLES = {"ctl": "table_control", "mgmt": "table_management", "last": "table_last_resort"}
RESULTS = {"not_built": "result_not_built", "unsupported": "result_unsupported",
           "refused": "result_refused", "absent": "result_unsupported"}
NAME_PREFIX = "VELTRA_IOCTL_"


def fail(path, number, text):
    sys.exit(f"{path}:{number}: {text}")


def read_table(path):
    rows = []
    numbers = set()
    names = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cells = line.split()
            if len(cells) != 10:
                fail(path, number, "expected: nr type dir size name table lock minimal handler record")
            nr, kind, direction, size, name, table, lock, minimal, handler, record = cells
            nr, kind, size = int(nr, 0), int(kind, 0), int(size, 0)
            if not 0 <= nr <= 255 or kind not in (0x68, 0x77) or not 0 <= size <= 0x3FFF:
                fail(path, number, "nr, type or size out of range")
            if direction not in DIRECTIONS or table not in TABLES:
                fail(path, number, "unknown direction or table")
            if lock not in ("L", "-") or minimal not in ("M", "-"):
                fail(path, number, "lock is L or -, minimal is M or -")
            if (table == "last") != (handler.startswith("last_")):
                fail(path, number, "last-resort rows, and only they, have last_ handlers")
            value = DIRECTIONS_BITS[direction] << 30 | size << 16 | kind << 8 | nr
            if value in numbers:
                fail(path, number, f"request 0x{value:08x} repeated")
            numbers.add(value)
            if name != "-":
                if name in names:
                    fail(path, number, f"name {name} repeated")
                names.add(name)
            rows.append(dict(nr=nr, type=kind, dir=direction, size=size, name=name, table=table,
                             lock=lock == "L", minimal=minimal == "M", handler=handler,
                             record=record, number=value))
    return rows


DIRECTIONS_BITS = {"-": 0, "W": 1, "R": 2, "RW": 3}


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def full_name(row):
    return NAME_PREFIX + row["name"] if row["name"] != "-" else ""


def header(rows):
    out = ["// Generated from control_requests.tbl by tools/control_requests_gen.py; do not edit.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
           '#include "control_api/control_records.h"', '#include "control_api/request_number.h"', "",
           "namespace qvo::control_api {", "", "// The request numbers, by name.", "namespace req {"]
    for row in rows:
        if row["name"] == "-":
            continue
        out.append(f"inline constexpr std::uint32_t {row['name'].lower()} = "
                   f"request_number({DIRECTIONS[row['dir']]}, 0x{row['type']:02x}, {row['nr']}, {row['size']});")
    out += ["}  // namespace req", "",
            "// Every row of the table; record_size is the size of the row's record",
            "// struct, 0 for a row without one.",
            "inline constexpr request_row request_rows[] = {"]
    for row in rows:
        record = f"sizeof({row['record']})" if row["record"] != "-" else "0"
        out.append(f"    {{0x{row['number']:08x}u, \"{full_name(row)}\", {TABLES[row['table']]}, "
                   f"{str(row['lock']).lower()}, {str(row['minimal']).lower()}, {record}}},")
    out += ["};", "inline constexpr std::size_t request_row_count = sizeof request_rows / sizeof request_rows[0];", ""]
    for row in rows:
        if row["record"] != "-":
            out.append(f"static_assert(sizeof({row['record']}) == {row['size']}, "
                       f"\"{row['record']} is not the size of request {row['nr']}\");")
    out += ["", "}  // namespace qvo::control_api", ""]
    return "\n".join(out)


def driver(rows):
    out = ["// Generated from control_requests.tbl by tools/control_requests_gen.py; do not edit.",
           '#include "driver/control/control_handlers.h"', "",
           "namespace qvo::driver {", "",
           "const control_request_row control_request_table[] = {"]
    for row in rows:
        handler, last, result = "nullptr", "nullptr", "0"
        if row["handler"] in RESULTS:
            result = RESULTS[row["handler"]]
        elif row["table"] == "last":
            last, result = row["handler"], "result_unsupported"
        else:
            handler = row["handler"]
        out.append(f"    {{0x{row['number']:08x}u, \"{full_name(row) or '(' + row['handler'] + ')'}\", "
                   f"{str(row['table'] == 'mgmt').lower()}, {str(row['lock']).lower()}, "
                   f"{str(row['minimal']).lower()}, {handler}, {last}, {result}}},")
    out += ["};", "const std::size_t control_request_count = sizeof control_request_table / sizeof control_request_table[0];",
            "", "}  // namespace qvo::driver", ""]
    return "\n".join(out)


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in ("header", "driver"):
        sys.exit(__doc__)
    rows = read_table(sys.argv[1])
    write_if_changed(sys.argv[3], header(rows) if sys.argv[2] == "header" else driver(rows))


if __name__ == "__main__":
    main()
