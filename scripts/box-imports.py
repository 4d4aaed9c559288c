#!/usr/bin/env python3
"""Lists the versioned imports of each deliverable of a box build that a
receiver of the plug-ins' era may lack, with the functions of ours that need
each one, and checks them against the table of accounted imports.

    scripts/box-imports.py BUILD_DIR [--table FILE | --no-table] [--all]

The receivers' C libraries are glibc 2.3.x and their C++ libraries those of
gcc 3.4: an import is listed when its version is above GLIBC_2.3,
GLIBCXX_3.4, CXXABI_1.3 or GCC_3.4 (libgcc_s), versions compared number by
number (GLIBC_2.3.2 is above GLIBC_2.3), or when it is of any other versioned
library. Unversioned imports are the host's and are not listed.

Where an import comes from: the box objects are compiled with one section per
function, so the relocations of a function's section name what it calls and
reads. Data is read through the object's address table (.got2, in position-
independent code on 32-bit PowerPC): a load from the table's register at an
offset is a read of the entry the table's relocation names there. Library
code instantiated in our objects (std::, __gnu_cxx::) is followed up to the
functions of ours that use it. Only functions that are in the linked
deliverable count (the linker drops unused ones).

Each listed import must have a line in the table (by default
scripts/box-imports.table beside this script), and each line of the table
must still be an import of some deliverable; the exit status is 1 otherwise.
The binutils are the cross toolchain's (powerpc-linux-gnu-*), or those named
by READELF, OBJDUMP and NM.
"""
import argparse
import os
import re
import subprocess
import sys
from collections import defaultdict

READELF = os.environ.get("READELF", "powerpc-linux-gnu-readelf")
OBJDUMP = os.environ.get("OBJDUMP", "powerpc-linux-gnu-objdump")
NM = os.environ.get("NM", "powerpc-linux-gnu-nm")

# What a receiver of the era has: glibc 2.3.x, gcc 3.4's libstdc++ and libgcc_s.
BASELINES = {"GLIBC": (2, 3), "GLIBCXX": (3, 4), "CXXABI": (1, 3), "GCC": (3, 4)}

# Deliverable, its file in the build, the folder of its objects.
DELIVERABLES = [
    ("VelmoraEPG.so", "plugins/VelmoraEPG.so", "CMakeFiles/VelmoraEPG_objects.dir"),
    ("qvrepgswapper.so", "plugins/qvrepgswapper.so", "CMakeFiles/qvrepgswapper_objects.dir"),
    ("revezed", "revezed", "CMakeFiles/revezed.dir"),
]

# The prefixes -ffunction-sections and -fdata-sections put before a name.
SECTION_PREFIXES = [".text.unlikely.", ".text.hot.", ".text.startup.", ".text.exit.", ".text.",
                    ".data.rel.ro.local.", ".data.rel.ro.", ".data.rel.local.", ".data.rel.",
                    ".sdata.", ".data.", ".rodata.", ".sbss.", ".bss.", ".tdata.", ".tbss."]

# Mangled names of the C++ library's own code: std:: (St, and the abbreviations
# Sa Sb Ss Si So Sd) and __gnu_cxx::, plain or nested, const or volatile.
LIBRARY_NAME = re.compile(r"^_Z(N[VKrRO]*)?(St|S[absiod]|9__gnu_cxx)")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def parse_version(version):
    """'GLIBC_2.3.2' -> ('GLIBC', (2, 3, 2)); None when it has no number."""
    m = re.fullmatch(r"([A-Za-z_]+?)_?(\d+(?:\.\d+)*)", version)
    if not m:
        return None
    return m.group(1), tuple(int(n) for n in m.group(2).split("."))


def above_baseline(version):
    parsed = parse_version(version)
    if parsed is None or parsed[0] not in BASELINES:
        return True
    family, numbers = parsed
    base = BASELINES[family]
    width = max(len(numbers), len(base))
    return numbers + (0,) * (width - len(numbers)) > base + (0,) * (width - len(base))


def versioned_imports(path):
    """{symbol: version} of the undefined, versioned dynamic symbols of a file."""
    imports = {}
    for line in run(READELF, "--dyn-syms", "-W", path).splitlines():
        fields = line.split()
        if len(fields) < 8 or fields[6] != "UND" or "@" not in fields[7]:
            continue
        name, version = fields[7].split("@", 1)
        imports[name] = version.lstrip("@")
    return imports


def defined_names(path):
    """Every name of the file's symbol table (empty when it is stripped)."""
    out = subprocess.run([NM, path], capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[-2] not in ("U", "w", "v"):
            names.add(fields[-1].split("@")[0])
    return names


def referrer_of_section(section, obj):
    """The function (or data) a section of an object holds, or a label."""
    for prefix in SECTION_PREFIXES:
        if section.startswith(prefix):
            return section[len(prefix):]
    if section == ".eh_frame" or section == ".gcc_except_table":
        return "(exception tables)"
    return "(%s of %s)" % (section, os.path.basename(obj))


def referenced_name(symbol):
    """A relocation's symbol: a local function or datum is often named by its
    own section (the assembler's choice), which stands for what it holds."""
    for prefix in SECTION_PREFIXES:
        if symbol.startswith(prefix):
            return symbol[len(prefix):]
    return symbol


def section_aliases(obj):
    """{name: referrer} for the names an object defines in a section of its
    own: a constructor's or destructor's variants (C1 and C2, D1 and D2) share
    one section, named after one of them."""
    aliases = {}
    for line in run(OBJDUMP, "-t", obj).splitlines():
        m = re.match(r"[0-9a-f]+ .{6}([FO]) (\S+)\t[0-9a-f]+\s+(?:\.hidden\s+)?(\S+)$", line)
        if m:
            referrer = referrer_of_section(m.group(2), obj)
            if not referrer.startswith("(") and referrer != m.group(3):
                aliases[m.group(3)] = referrer
    return aliases


def object_references(obj):
    """{referrer: set of symbols} for one object file: the relocations of each
    section, and the address-table entries each function's code loads."""
    refs = defaultdict(set)
    got2 = {}
    section = None
    for line in run(OBJDUMP, "-r", obj).splitlines():
        m = re.match(r"RELOCATION RECORDS FOR \[(\S+)\]:", line)
        if m:
            section = m.group(1)
            continue
        fields = line.split()
        if section is None or len(fields) != 3 or not re.fullmatch(r"[0-9a-f]+", fields[0]):
            continue
        symbol = referenced_name(re.sub(r"[-+]0x[0-9a-f]+$", "", fields[2]))
        if section == ".got2":
            got2[int(fields[0], 16)] = symbol
        elif section == ".eh_frame":
            refs["(exception tables)"].add(symbol)
        elif not section.startswith(".debug"):
            refs[referrer_of_section(section, obj)].add(symbol)

    # Loads from the address table: the register set from .got2's address
    # (an addi carrying an R_PPC_REL16_LO relocation against .got2) points
    # 0x8000 bytes into the table.
    if got2:
        section, insns, table_regs = None, [], set()

        def flush():
            if section is None:
                return
            for insn in insns:
                m = re.match(r"lwzu?\s+r\d+,(-?\d+)\((r\d+)\)", insn)
                if m and m.group(2) in table_regs:
                    symbol = got2.get(int(m.group(1)) + 0x8000)
                    if symbol:
                        refs[referrer_of_section(section, obj)].add(symbol)

        for line in run(OBJDUMP, "-dr", "--no-show-raw-insn", obj).splitlines():
            m = re.match(r"Disassembly of section (\S+):", line)
            if m:
                flush()
                section, insns, table_regs = m.group(1), [], set()
                continue
            m = re.match(r"\s+[0-9a-f]+: (R_PPC_\w+)\s+(\S+)", line)
            if m:
                if m.group(1) == "R_PPC_REL16_LO" and m.group(2).startswith(".got2") and insns:
                    r = re.match(r"addi\s+(r\d+),", insns[-1])
                    if r:
                        table_regs.add(r.group(1))
                continue
            m = re.match(r"\s+[0-9a-f]+:\t(.*)", line)
            if m:
                insns.append(m.group(1).strip())
        flush()
    return refs


def demangle(names):
    names = list(names)
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n",
                         capture_output=True, text=True, check=True).stdout.splitlines()
    return dict(zip(names, out))


def is_ours(name):
    return name.startswith("(") or not LIBRARY_NAME.match(name)


def needers(symbol, referrers, live):
    """{function of ours: the library function it reaches the symbol through
    (the one it calls), or None when it names the symbol itself}."""
    found = {}
    seen = {symbol}
    queue = [(symbol, None)]
    while queue:
        target, via = queue.pop(0)
        for referrer in sorted(referrers.get(target, ())):
            # The exception tables name every function they describe: what
            # they need themselves is the personality routine, not its callees.
            if referrer in seen or (referrer == "(exception tables)" and target != symbol):
                continue
            seen.add(referrer)
            if live is not None and not referrer.startswith("(") and referrer not in live:
                continue
            if is_ours(referrer):
                found.setdefault(referrer, via)
            else:
                queue.append((referrer, referrer))
    return found


def read_table(path):
    table = {}
    problems = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split(" | ")]
            if len(fields) != 3 or not all(fields) or "@" not in fields[0]:
                problems.append("%s:%d: not 'symbol@version | why | on a receiver'" % (path, number))
                continue
            if fields[0] in table:
                problems.append("%s:%d: %s is listed twice" % (path, number, fields[0]))
            table[fields[0]] = (fields[1], fields[2])
    return table, problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--table", default=os.path.join(here, "box-imports.table"))
    parser.add_argument("--no-table", action="store_true", help="list the imports, check nothing")
    parser.add_argument("--all", action="store_true", help="every function that needs an import")
    args = parser.parse_args()

    table, problems = ({}, []) if args.no_table else read_table(args.table)
    shown = 8 if not args.all else None
    occurring = set()
    unaccounted = []

    print("imports above %s, each with the functions of ours that need it:" %
          ", ".join("%s_%s" % (k, ".".join(map(str, v))) for k, v in BASELINES.items()))
    for name, path, objdir in DELIVERABLES:
        path = os.path.join(args.build, path)
        objdir = os.path.join(args.build, objdir)
        if not os.path.isfile(path):
            print("%s: %s is missing" % (sys.argv[0], path), file=sys.stderr)
            return 2
        objects = sorted(os.path.join(d, f) for d, _, fs in os.walk(objdir) for f in fs if f.endswith(".o"))
        if not objects:
            print("%s: no objects in %s" % (sys.argv[0], objdir), file=sys.stderr)
            return 2

        references, aliases = {}, {}
        for obj in objects:
            references[obj] = object_references(obj)
            aliases.update(section_aliases(obj))
        referrers = defaultdict(set)
        for refs in references.values():
            for referrer, symbols in refs.items():
                for symbol in symbols:
                    referrers[aliases.get(symbol, symbol)].add(referrer)
        live = defined_names(path) or None

        listed = {s: v for s, v in versioned_imports(path).items() if above_baseline(v)}
        print("%s: %d" % (name, len(listed)))
        for symbol in sorted(listed, key=lambda s: (listed[s], s)):
            key = "%s@%s" % (symbol, listed[symbol])
            occurring.add(key)
            found = needers(symbol, referrers, live)
            names = demangle(set(found) | {v for v in found.values() if v} | {symbol})
            print("  %s%s" % (key, "" if names[symbol] == symbol else "  (%s)" % names[symbol]))
            if not found:
                print("    needed by: no function of ours (the toolchain's start-up files or static libraries)")
            items = sorted(found, key=lambda f: names[f])
            for f in items[:shown]:
                via = found[f]
                print("    needed by: %s%s" % (names[f], "" if via is None else "  (through %s)" % names[via]))
            if shown is not None and len(items) > shown:
                print("    ... and %d more functions (--all lists them)" % (len(items) - shown))
            if not args.no_table:
                if key in table:
                    print("    why: %s\n    on a receiver: %s" % table[key])
                else:
                    unaccounted.append("%s (%s)" % (key, name))

    if args.no_table:
        return 0
    stale = sorted(set(table) - occurring)
    for key in unaccounted:
        problems.append("not in %s: %s" % (os.path.basename(args.table), key))
    for key in stale:
        problems.append("%s lists %s, which no deliverable imports any more" % (os.path.basename(args.table), key))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print("every import above the baselines is accounted for in %s" % os.path.basename(args.table))
    return 0


if __name__ == "__main__":
    sys.exit(main())
