#!/usr/bin/env python3
"""Generates a product API's REST form from its form table and the product's
attribute table.

Usage: rest_form_gen.py FORM_TABLE ATTRIBUTE_TABLE OUT_DIR

Writes <class>_gen.h and <class>_gen.cpp: a class deriving from the API and
from qvo::rest_gen_api whose availability tests, reads, writes and clears of
each listed member go through rest_gen_api's member operations. The member's
kind follows its storage kind in the attribute table: 6 text, 1 boolean,
2 and 3 unsigned 32-bit, 4, 8 and 9 unsigned 64-bit, 5 signed 64-bit, 7 real.
"""

import os
import sys

KINDS = {
    "6": ("const char*", "text"),
    "1": ("bool", "bool"),
    "2": ("std::uint32_t", "u32"),
    "3": ("std::uint32_t", "u32"),
    "4": ("std::uint64_t", "u64"),
    "8": ("std::uint64_t", "u64"),
    "9": ("std::uint64_t", "u64"),
    "5": ("std::int64_t", "s64"),
    "7": ("double", "real"),
}


def read_attributes(path, object_type):
    storage = {}
    current = None
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("type "):
                current = line.split()[1]
                continue
            if current != object_type:
                continue
            cells = [c.strip() for c in line.split("|")]
            storage[cells[1]] = cells[4]
    return storage


def read_form(path):
    form = None
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "form":
                if len(words) != 5:
                    sys.exit("%s:%d: form needs class, interface, prefix, type" % (path, number))
                form = words[1:]
                continue
            ops = words[1:]
            for op in ops:
                if op not in ("has", "get", "set", "clear"):
                    sys.exit("%s:%d: unknown operation %s" % (path, number, op))
            rows.append((words[0], ops, number))
    if form is None:
        sys.exit("%s: no form line" % path)
    return form, rows


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    form_path, attr_path, out_dir = sys.argv[1:]
    (cls, interface, prefix, object_type), rows = read_form(form_path)
    storage = read_attributes(attr_path, object_type)
    decls = []
    defs = []
    for member, ops, number in rows:
        if member not in storage:
            sys.exit("%s:%d: %s is not an attribute of %s" % (form_path, number, member, object_type))
        if storage[member] not in KINDS:
            sys.exit("%s:%d: storage kind %s has no REST form" % (form_path, number, storage[member]))
        ctype, kind = KINDS[storage[member]]
        name = prefix + member
        q = '"%s"' % member
        if "has" in ops:
            decls.append("    bool %shas_%s(void* handle, qvo_error* err) override;" % (prefix, member))
            defs.append("bool %s::%shas_%s(void* handle, qvo_error* err) {\n"
                        "    return has_attribute(handles.find(handle), %s, err);\n}\n" % (cls, prefix, member, q))
        if "get" in ops:
            decls.append("    %s %s(void* handle, qvo_error* err) override;" % (ctype, name))
            if kind == "text":
                body = "    return get_text(handles.find(handle), %s, err);" % q
            else:
                member_kind = {"bool": "unsigned_int", "u32": "unsigned_int", "u64": "unsigned_int",
                               "s64": "signed_int", "real": "real"}[kind]
                convert = {"bool": "value.asUInt64() != 0", "u32": "value.asUInt()",
                           "u64": "value.asUInt64()", "s64": "value.asInt64()",
                           "real": "value.asDouble()"}[kind]
                empty = {"bool": "false", "u32": "0", "u64": "0", "s64": "0", "real": "0.0"}[kind]
                body = ("    const Json::Value value =\n"
                        "        get_member(handles.find(handle), %s, member_kind::%s, err);\n"
                        "    return value.isNull() ? %s : %s;" % (q, member_kind, empty, convert))
            defs.append("%s %s::%s(void* handle, qvo_error* err) {\n%s\n}\n" % (ctype, cls, name, body))
        if "set" in ops:
            if kind == "bool":
                decls.append("    std::uint64_t %sset_%s(void* handle, std::uint8_t value, qvo_error* err) override;"
                             % (prefix, member))
                call = "set_uint32_attribute(handles.find(handle), %s, value ? 1 : 0, err)" % q
            elif kind == "u64":
                decls.append("    std::uint64_t %sset_%s(void* handle, std::uint64_t value, qvo_error* err) override;"
                             % (prefix, member))
                call = "set_uint64_attribute(handles.find(handle), %s, value, err)" % q
            elif kind == "u32":
                decls.append("    std::uint64_t %sset_%s(void* handle, std::uint32_t value, qvo_error* err) override;"
                             % (prefix, member))
                call = "set_uint32_attribute(handles.find(handle), %s, value, err)" % q
            else:
                sys.exit("%s:%d: no setter for kind %s" % (form_path, number, kind))
            sig = decls[-1].strip().replace(" override;", "").replace("std::uint64_t %sset_" % prefix,
                                                                      "std::uint64_t %s::%sset_" % (cls, prefix), 1)
            defs.append("%s {\n    return %s;\n}\n" % (sig, call))
        if "clear" in ops:
            decls.append("    std::uint64_t %sclear_%s(void* handle, qvo_error* err) override;" % (prefix, member))
            defs.append("std::uint64_t %s::%sclear_%s(void* handle, qvo_error* err) {\n"
                        "    return clear_attribute(handles.find(handle), %s, err);\n}\n" % (cls, prefix, member, q))
    guard = "QVO_%s_GEN_H" % cls.upper()
    header = """// Generated by tools/rest_form_gen.py from %s; do not edit.
#ifndef %s
#define %s

#include "lib/qvo_mgmt/%s/%s.h"
#include "lib/qvo_mgmt/rest/rest_gen_api.h"
#include "lib/qvo_mgmt/rest/rest_handle_table.h"

namespace qvo {

class %s : public %s, public rest_gen_api {
public:
    using rest_gen_api::rest_gen_api;
%s

protected:
    rest_handle_table handles;
};

}  // namespace qvo

#endif
""" % (os.path.basename(form_path), guard, guard, prefix.rstrip("_"), interface, cls, interface,
       "\n".join(decls))
    source = """// Generated by tools/rest_form_gen.py from %s; do not edit.
#include "%s_gen.h"

namespace qvo {

%s
}  // namespace qvo
""" % (os.path.basename(form_path), cls, "\n".join(defs))
    os.makedirs(out_dir, exist_ok=True)
    for name, text in ((cls + "_gen.h", header), (cls + "_gen.cpp", source)):
        path = os.path.join(out_dir, name)
        old = None
        if os.path.exists(path):
            with open(path) as f:
                old = f.read()
        if old != text:
            with open(path, "w") as f:
                f.write(text)


if __name__ == "__main__":
    main()
