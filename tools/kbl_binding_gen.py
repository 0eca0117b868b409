#!/usr/bin/env python3
"""Generates the agent's run-time binding of the device library from its list.

Usage: kbl_binding_gen.py LIST OUT_DIR

The list names every bound function in table order, one a line:
    <name> <fallback> <result type> (<parameters>)
'#' starts a comment. Written to OUT_DIR:
- kbl_interface_gen.h: the pure virtual operations of qvo::kbl_interface, one
  per entry but kbl_is_driver_loaded, in table order;
- kbl_libkbl_gen.h / kbl_libkbl_gen.cpp: kbl_libkbl's operations, each a call
  through its cell of the function table (entries without fallback test the
  cell first and answer error 18 when it is null);
- kbl_symbol_table_gen.cpp: the function table and the symbol table
  {name, cell, fallback}.

The list is checked: a name twice, an unknown fallback, a fallback whose fixed
shape does not fit the entry's signature, or an entry without fallback whose
unbound answer cannot be given fails the build.
"""

import os
import re
import sys

LINE = re.compile(r"^(kbl_[A-Za-z0-9_]+) (\S+) (.+?) \((.*)\)$")
PARAM = re.compile(r"^(.*?[\s\*])([A-Za-z_][A-Za-z0-9_]*)$")
FALLBACKS = {"value", "value:status", "has", "compare", "fini", "driver_loaded", "none"}
# Entries bound by the loader that have no operation on the interface.
NO_SLOT = {"kbl_is_driver_loaded"}
ERROR = "qvo_error*"


def fail(path, number, message):
    sys.exit(f"{path}:{number}: {message}")


class Entry:
    def __init__(self, name, fallback, result, params):
        self.name = name
        self.fallback = fallback
        self.result = result
        self.params = params  # [(type, name)]

    def signature(self):
        return ", ".join(f"{t} {n}" for t, n in self.params)

    def types(self):
        return ", ".join(t for t, _ in self.params)

    def args(self):
        return ", ".join(n for _, n in self.params)

    def pointer_type(self):
        return f"{self.result} (*)({self.types()})"

    def has_record(self):
        return bool(self.params) and self.params[-1][0] == ERROR


def parse_params(text):
    if not text.strip():
        return []
    params = []
    for part in text.split(","):
        m = PARAM.match(part.strip())
        if not m:
            return None
        params.append((m.group(1).strip(), m.group(2)))
    return params


def check_shape(entry):
    """The reason the entry's fallback does not fit it, or None."""
    f, p = entry.fallback, entry.params
    if f in ("value", "value:status", "has"):
        if len(p) != 2 or p[1][0] != ERROR:
            return "this fallback takes (subject, qvo_error*)"
        if f == "has" and entry.result != "bool":
            return "an availability fallback answers bool"
        if f == "value:status" and entry.result != "std::uint64_t":
            return "a status fallback answers std::uint64_t"
    elif f == "compare":
        if entry.result != "int" or [t for t, _ in p] != ["kbl_handle*", "kbl_handle*"]:
            return "the compare fallback is int (kbl_handle*, kbl_handle*)"
    elif f in ("fini", "driver_loaded"):
        want = "void" if f == "fini" else "bool"
        if p or entry.result != want:
            return f"this fallback is {want} ()"
    elif f == "none":
        if not entry.has_record() and entry.result == "void":
            return "an entry without fallback needs a result or a record"
    return None


def read_entries(path):
    entries, seen = [], set()
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            m = LINE.match(text)
            if not m:
                fail(path, number, "expected <name> <fallback> <result> (<parameters>)")
            name, fallback, result, params_text = m.groups()
            if name in seen:
                fail(path, number, f"{name} listed twice")
            seen.add(name)
            if fallback not in FALLBACKS:
                fail(path, number, f"unknown fallback {fallback}")
            params = parse_params(params_text)
            if params is None:
                fail(path, number, "a parameter needs a type and a name")
            entry = Entry(name, fallback, result, params)
            reason = check_shape(entry)
            if reason:
                fail(path, number, f"{name}: {reason}")
            entries.append(entry)
    return entries


def fallback_expr(entry):
    f = entry.fallback
    if f == "none":
        return "nullptr"
    if f in ("value", "value:status"):
        status = "true" if f == "value:status" else "false"
        stub = f"&qvo::kbl_missing_value<{entry.result}, {entry.params[0][0]}, {status}>"
    elif f == "has":
        stub = f"&qvo::kbl_missing_has<{entry.params[0][0]}>"
    else:
        stub = {"compare": "&qvo::kbl_missing_compare", "fini": "&qvo::kbl_missing_fini",
                "driver_loaded": "&qvo::kbl_missing_driver_loaded"}[f]
    return f"reinterpret_cast<qvo::kbl_function_cell>({stub})"


def unbound_answer(entry):
    """Statements answering a call whose cell is null."""
    if entry.has_record():
        record = entry.params[-1][1]
        if entry.result == "std::uint64_t":
            return f"return qvo::set_error(18, {record});"
        return f"qvo::set_error(18, {record});\n        return {entry.result}{{}};"
    return f"return {entry.result}{{}};"


HEADER = "// Generated by tools/kbl_binding_gen.py from kbl_symbols.list; do not edit.\n"


def write(out_dir, name, text):
    path = os.path.join(out_dir, name)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: kbl_binding_gen.py LIST OUT_DIR")
    entries = read_entries(sys.argv[1])
    out_dir = sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    slotted = [e for e in entries if e.name not in NO_SLOT]

    write(out_dir, "kbl_interface_gen.h", HEADER + "".join(
        f"virtual {e.result} {e.name}({e.signature()}) = 0;\n" for e in slotted))
    write(out_dir, "kbl_libkbl_gen.h", HEADER + "".join(
        f"{e.result} {e.name}({e.signature()}) override;\n" for e in slotted))

    body = [HEADER, '#include "lib/qvo_mgmt/binding/kbl_libkbl.h"\n\n',
            '#include "lib/qvo_mgmt/mobj/error_messages.h"\n\n', "namespace qvo {\n"]
    for index, e in enumerate(entries):
        if e.name in NO_SLOT:
            continue
        call = f"fn({e.args()})"
        body.append(f"\n{e.result} kbl_libkbl::{e.name}({e.signature()}) {{\n")
        body.append(f"    auto fn = reinterpret_cast<{e.pointer_type()}>(table_[{index}]);\n")
        if e.fallback == "none":
            body.append(f"    if (!fn) {{\n        {unbound_answer(e)}\n    }}\n")
        body.append(f"    {'return ' if e.result != 'void' else ''}{call};\n}}\n")
    body.append("\n}  // namespace qvo\n")
    write(out_dir, "kbl_libkbl_gen.cpp", "".join(body))

    table = [HEADER, '#include "lib/qvo_mgmt/binding/kbl_symbol_table.h"\n\n',
             '#include "lib/qvo_mgmt/binding/kbl_fallbacks.h"\n\n', "namespace qvo {\n\n",
             f"static_assert(kbl_symbol_count == {len(entries)});\n\n",
             "kbl_function_cell kbl_function_table[kbl_symbol_count] = {};\n\n",
             "const kbl_symbol_entry kbl_symbol_table[kbl_symbol_count] = {\n"]
    for index, e in enumerate(entries):
        table.append(f'    {{"{e.name}", &kbl_function_table[{index}], {fallback_expr(e)}}},\n')
    table.append("};\n\n}  // namespace qvo\n")
    write(out_dir, "kbl_symbol_table_gen.cpp", "".join(table))


if __name__ == "__main__":
    main()
