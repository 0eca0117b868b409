#!/usr/bin/env python3
"""Generates the management attribute descriptors from their checked-in tables.

Usage: mgmt_attr_gen.py <attributes.table> <value_names.table> <out_dir>

Writes <out_dir>/mgmt_attributes_gen.h and <out_dir>/mgmt_attributes_gen.cpp:
one `qvo::attribute_type` constant per attribute (qvo::mgmt_attr::<type>_<name>),
the null-ended descriptor list, the value-name tables with the descriptors that
receive them, and the lists of critical, request-parameter, command-parameter
and writable-only attributes. Writes <out_dir>/mgmt_record_accessors_gen.h: per
type, the named accessors has_, get_, set_ and clear_ of each attribute, as a
base that a record class over the by-id operations takes on (writable-only
attributes in a second base, for the writable form). The tables are checked first; any inconsistency stops the build
with a message naming the line.
"""

import os
import re
import sys

ID_LIMIT = 2110
KINDS_WITH_TARGETS = {5, 6}
KINDS_WITH_NAMES = {8, 9}
FLAGS = {"critical", "request_parameter", "command_param", "writable_only"}
# Named accessors are made for the types that have data classes.
RECORD_TYPES = ("host", "command", "bug_report")
# Short names whose accessors would hide the record's own operations.
RESERVED_SHORT_NAMES = {"type"}


class TableError(Exception):
    pass


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if line.strip():
                yield number, line


def parse_value_names(path):
    tables = {}
    current = None
    for number, line in read_lines(path):
        where = f"{path}:{number}"
        words = line.split()
        if words[0] == "table":
            if len(words) != 2 or words[1] in tables:
                raise TableError(f"{where}: bad or repeated table heading")
            current = tables.setdefault(words[1], [])
            continue
        if current is None or len(words) != 2:
            raise TableError(f"{where}: expected '<value> <name>' inside a table")
        value = int(words[0], 0)
        if any(v == value for v, _ in current):
            raise TableError(f"{where}: value {words[0]} named twice")
        current.append((value, words[1]))
    return tables


def parse_attributes(path, names):
    object_types = {name: value for value, name in names["object_type"]}
    types = []  # (type name, number, [rows])
    for number, line in read_lines(path):
        where = f"{path}:{number}"
        if line.startswith("type "):
            words = line.split()
            if len(words) != 3:
                raise TableError(f"{where}: expected 'type <name> <number>'")
            types.append((words[1], int(words[2]), []))
            continue
        cells = [c.strip() for c in line.split("|")]
        if len(cells) != 6 or not types:
            raise TableError(f"{where}: expected six columns under a type heading")
        attr_id, short, label, kind, storage, notes = cells
        row = {
            "where": where, "id": int(attr_id), "short": short, "label": label,
            "kind": int(kind), "storage": int(storage), "type": types[-1][0],
            "type_number": types[-1][1], "refers": [], "target": None,
            "mirrors": False, "names": None, "flags": set(),
        }
        for note in notes.split():
            key, _, value = note.partition("=")
            if key == "refers":
                for t in value.split(","):
                    if t not in object_types:
                        raise TableError(f"{where}: unknown object type {t}")
                    row["refers"].append(object_types[t])
            elif key == "target":
                row["target"] = value
            elif key == "mirrors" and value == "command":
                row["mirrors"] = True
            elif key == "names":
                if value not in names:
                    raise TableError(f"{where}: no value-name table {value}")
                row["names"] = value
            elif key in FLAGS and not value:
                row["flags"].add(key)
            else:
                raise TableError(f"{where}: unknown note {note}")
        types[-1][2].append(row)
    return types


def check(types):
    rows = [r for _, _, rs in types for r in rs]
    by_full = {}
    seen_ids = {}
    for r in rows:
        if not re.fullmatch(r"[a-z0-9_]+", r["short"]):
            raise TableError(f"{r['where']}: bad attribute name {r['short']}")
        full = f"{r['type']}:{r['short']}"
        if full in by_full:
            raise TableError(f"{r['where']}: {full} declared twice")
        by_full[full] = r
        if not 0 < r["id"] < ID_LIMIT:
            raise TableError(f"{r['where']}: id {r['id']} outside 1..{ID_LIMIT - 1}")
        if r["id"] in seen_ids:
            raise TableError(f"{r['where']}: id {r['id']} also used at {seen_ids[r['id']]}")
        seen_ids[r["id"]] = r["where"]
        if bool(r["refers"]) != (r["kind"] in KINDS_WITH_TARGETS):
            raise TableError(f"{r['where']}: reference targets go with value kinds 5 and 6 only")
        if r["kind"] == 6 and not r["target"]:
            raise TableError(f"{r['where']}: a typed reference needs target=")
        if r["names"] and r["kind"] not in KINDS_WITH_NAMES:
            raise TableError(f"{r['where']}: value names go with value kinds 8 and 9 only")
    for r in rows:
        r["full"] = f"{r['type']}:{r['short']}"
        if r["target"]:
            companion = by_full.get(f"{r['type']}:{r['target']}")
            if companion is None or companion["kind"] != 8:
                raise TableError(f"{r['where']}: target {r['target']} is not an enumeration of the same type")
            r["target_row"] = companion
        if r["mirrors"]:
            command = by_full.get(f"command:{r['short']}")
            if command is None:
                raise TableError(f"{r['where']}: no command:{r['short']} to mirror")
            if (command["kind"], command["storage"]) != (r["kind"], r["storage"]):
                raise TableError(f"{r['where']}: kinds differ from command:{r['short']}")
            r["linked_row"] = command
    return rows


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def symbol(r):
    return f"{r['type']}_{r['short']}"


def write_header(path, rows, names):
    out = [
        "// Generated by tools/mgmt_attr_gen.py from mgmt_attributes.table and",
        "// mgmt_value_names.table. Do not edit: change the tables.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        '#include "lib/qvo_mgmt/mobj/attribute_type.h"',
        "",
        "namespace qvo::mgmt_attr {",
        "",
    ]
    out += [f"extern const attribute_type {symbol(r)};" for r in rows]
    out += [
        "",
        "struct value_name_row {",
        "    std::uint64_t value;",
        "    const char* name;",
        "};",
        "",
        "// One value-name table and the descriptors that receive a copy of it.",
        "struct value_name_table {",
        "    const char* key;",
        "    const value_name_row* rows;",
        "    std::size_t row_count;",
        "    const attribute_type* const* receivers;",
        "    std::size_t receiver_count;",
        "};",
        "",
        f"inline constexpr std::size_t value_name_table_count = {len(names)};",
        "extern const value_name_table value_name_tables[value_name_table_count];",
        "",
    ]
    for flag in sorted(FLAGS):
        count = sum(1 for r in rows if flag in r["flags"])
        out.append(f"inline constexpr std::size_t {flag}_count = {count};")
        out.append(f"extern const attribute_type* const {flag}_attributes[{flag}_count];")
    out += [
        "",
        "}  // namespace qvo::mgmt_attr",
        "",
        "namespace qvo {",
        "",
        f"inline constexpr std::size_t mgmt_attribute_count = {len(rows)};",
        "// Every management descriptor in list order, ended by a null pointer.",
        "extern const attribute_type* const mgmt_attribute_descriptors[mgmt_attribute_count + 1];",
        "",
        "}  // namespace qvo",
        "",
    ]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def write_source(path, rows, names):
    out = [
        "// Generated by tools/mgmt_attr_gen.py. Do not edit: change the tables.",
        '#include "lib/qvo_mgmt/mgmt_attr/mgmt_attributes_gen.h"',
        "",
        "namespace qvo::mgmt_attr {",
        "",
        "namespace {",
    ]
    for r in rows:
        if r["refers"]:
            values = ", ".join(str(v) for v in r["refers"] + [0])
            out.append(f"const std::int32_t {symbol(r)}_targets[] = {{{values}}};")
    out += ["}  // namespace", ""]
    for r in rows:
        # Every member is written, in declaration order, so the record's
        # missing-initializer check stays quiet and a new member is noticed.
        targets = f"{symbol(r)}_targets" if r["refers"] else "nullptr"
        companion = f"&{symbol(r['target_row'])}" if r.get("target_row") else "nullptr"
        linked = r.get("linked_row", r)
        fields = [
            f"    .id = {r['id']},",
            f"    .name = {cxx_string(r['full'])},",
            f"    .label = {cxx_string(r['label'])},",
            '    .alias1 = "",',
            '    .alias2 = "",',
            f"    .object_type = {r['type_number']},",
            f"    .kind = {r['kind']},",
            f"    .value_type = {r['storage']},",
            f"    .target_types = {targets},",
            f"    .target_type_attribute = {companion},",
            f"    .linked = &{symbol(linked)},",
            "    .enum_names = {},",
        ]
        out.append(f"const attribute_type {symbol(r)} = {{")
        out += fields
        out.append("};")
    out.append("")
    out.append("namespace {")
    for key, table_rows in names.items():
        out.append(f"const value_name_row {key}_rows[] = {{")
        out += [f"    {{{value:#x}, {cxx_string(name)}}}," for value, name in table_rows]
        out.append("};")
        receivers = [r for r in rows if r["names"] == key]
        if receivers:
            out.append(f"const attribute_type* const {key}_receivers[] = {{")
            out += [f"    &{symbol(r)}," for r in receivers]
            out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append("const value_name_table value_name_tables[value_name_table_count] = {")
    for key, table_rows in names.items():
        count = sum(1 for r in rows if r["names"] == key)
        receivers = f"{key}_receivers" if count else "nullptr"
        out.append(f"    {{{cxx_string(key)}, {key}_rows, {len(table_rows)}, {receivers}, {count}}},")
    out.append("};")
    out.append("")
    for flag in sorted(FLAGS):
        out.append(f"const attribute_type* const {flag}_attributes[{flag}_count] = {{")
        out += [f"    &{symbol(r)}," for r in rows if flag in r["flags"]]
        out.append("};")
    out += ["", "}  // namespace qvo::mgmt_attr", "", "namespace qvo {", ""]
    out.append("const attribute_type* const mgmt_attribute_descriptors[mgmt_attribute_count + 1] = {")
    out += [f"    &mgmt_attr::{symbol(r)}," for r in rows]
    out += ["    nullptr,", "};", "", "}  // namespace qvo", ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


# storage kind -> (value type, by-id getter, by-id setter, read, write)
ACCESSOR_KINDS = {
    1: ("bool", "get_u8", "set_u8", "{} != 0", "{} ? 1 : 0"),
    2: ("std::uint16_t", "get_u16", "set_u16", "{}", "{}"),
    3: ("std::uint32_t", "get_u32", "set_u32", "{}", "{}"),
    4: ("std::uint64_t", "get_u64", "set_u64", "{}", "{}"),
    5: ("std::int64_t", "get_i64", "set_i64", "{}", "{}"),
    6: ("const_string_ptr", "get_string", "set_string", "{}", "std::move({})"),
    7: ("float", "get_float", "set_float", "{}", "{}"),
    # Enumerations and progress are signed 32-bit members behind the 64-bit slot.
    8: ("std::int32_t", "get_u64", "set_u64", "static_cast<std::int32_t>({})",
        "static_cast<std::uint64_t>(static_cast<std::int64_t>({}))"),
    9: ("std::int32_t", "get_u64", "set_u64", "static_cast<std::int32_t>({})",
        "static_cast<std::uint64_t>(static_cast<std::int64_t>({}))"),
}


def accessor_class(name, rows):
    out = [
        "template <class Record>",
        f"class {name} {{",
        "public:",
    ]
    for r in rows:
        value_type, getter, setter, read, write = ACCESSOR_KINDS[r["storage"]]
        attr = r["short"] + ("_attr" if r["short"] in RESERVED_SHORT_NAMES else "")
        i = r["id"]
        out += [
            f"    bool has_{attr}() const {{ return record().has_attribute({i}); }}",
            f"    {value_type} get_{attr}() const {{",
            f"        return {read.format(f'record().{getter}({i})')};",
            "    }",
            f"    void set_{attr}({value_type} value) {{ record().{setter}({i}, {write.format('value')}); }}",
            f"    void clear_{attr}() {{ record().clear_attribute({i}); }}",
        ]
    out += [
        "",
        "private:",
        "    const Record& record() const { return static_cast<const Record&>(*this); }",
        "    Record& record() { return static_cast<Record&>(*this); }",
        "};",
        "",
    ]
    return out


def write_accessors(path, rows):
    out = [
        "// Generated by tools/mgmt_attr_gen.py from mgmt_attributes.table; do not edit.",
        "// Named accessors of the management records: each forwards to the record's",
        "// by-id operation of the attribute's storage kind. A getter answers the held",
        "// value whether or not the attribute is present; ask has_ first.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <utility>",
        "",
        '#include "lib/qvo_mgmt/mobj/mobj_bucket.h"',
        "",
        "namespace qvo {",
        "",
    ]
    for t in RECORD_TYPES:
        mine = [r for r in rows if r["type"] == t]
        if not mine:
            raise TableError(f"no attributes of record type {t}")
        out += accessor_class(f"{t}_accessors", [r for r in mine if "writable_only" not in r["flags"]])
        writable = [r for r in mine if "writable_only" in r["flags"]]
        if writable:
            out += accessor_class(f"{t}_priv_accessors", writable)
    out += ["}  // namespace qvo", ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    try:
        names = parse_value_names(argv[2])
        if "object_type" not in names:
            raise TableError(f"{argv[2]}: the object_type table is missing")
        rows = check(parse_attributes(argv[1], names))
    except (TableError, ValueError) as error:
        sys.stderr.write(f"mgmt_attr_gen: {error}\n")
        return 1
    os.makedirs(argv[3], exist_ok=True)
    write_header(os.path.join(argv[3], "mgmt_attributes_gen.h"), rows, names)
    write_source(os.path.join(argv[3], "mgmt_attributes_gen.cpp"), rows, names)
    try:
        write_accessors(os.path.join(argv[3], "mgmt_record_accessors_gen.h"), rows)
    except TableError as error:
        sys.stderr.write(f"mgmt_attr_gen: {error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
