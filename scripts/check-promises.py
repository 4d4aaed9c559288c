#!/usr/bin/env python3
"""docs/promises.md holds every promise README and its manuals make, each with
the test that fails when it is broken. This check keeps the table true:

- each row's promise (its first column, in double quotes; "..." stands for
  words left out) is written in the document its section names, so that a
  promise reworded there must be looked at here again;
- each row names at least one test, and each test it names exists: a
  GoogleTest test as `Suite.Name` (TEST, TEST_F or TEST_P in tests/), a CTest
  test as `ctest:NAME` (add_test in a CMakeLists.txt), or a check of the
  installation test as `install-test.sh: "WHAT IT CHECKS"`;
- each row says the fault that was planted to see its test fail.

    scripts/check-promises.py [TOP]     (TOP: the top of the sources)
"""
import glob
import os
import re
import sys


def words(text):
    """Text as a reader reads it: markup, quotation marks, escaped table bars
    and line breaks aside."""
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', text)  # a link's text
    text = re.sub(r'[`*"\'\u2018\u2019\u201c\u201d]|\\(?=\|)', '', text)
    return re.sub(r'\s+', ' ', text).strip()


def cells(line):
    line = line.strip()
    if not (line.startswith('|') and line.endswith('|')):
        return None
    return [c.strip() for c in re.split(r'(?<!\\)\|', line[1:-1])]


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    table = os.path.join(top, 'docs', 'promises.md')
    sources = ''.join(open(f, encoding='utf-8').read() for f in glob.glob(os.path.join(top, 'tests', '**', '*.cpp'),
                                                                          recursive=True))
    gtests = set('%s.%s' % m for m in re.findall(r'\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)', sources))
    cmake = ''.join(open(f, encoding='utf-8').read() for f in glob.glob(os.path.join(top, '**', 'CMakeLists.txt'),
                                                                        recursive=True))
    ctests = set(re.findall(r'add_test\(\s*NAME\s+(\S+)', cmake))
    install = open(os.path.join(top, 'scripts', 'install-test.sh'), encoding='utf-8').read()
    failures, rows, document, documents = [], 0, None, {}
    for number, line in enumerate(open(table, encoding='utf-8').read().split('\n'), 1):
        heading = re.match(r'##\s.*\((README\.md|docs/[\w.-]+\.md)\)\s*$', line)
        if heading:
            document = heading.group(1)
            if document not in documents:
                path = os.path.join(top, document)
                documents[document] = words(open(path, encoding='utf-8').read()) if os.path.exists(path) else None
            continue
        row = cells(line)
        if row is None or len(row) < 3 or row[0] in ('Promise', '') or set(row[0]) <= set('-: '):
            continue
        rows += 1
        where = 'docs/promises.md:%d' % number
        if document is None or documents[document] is None:
            failures.append('%s: a row under no section that names an existing document' % where)
            continue
        promise = row[0]
        if not (promise.startswith('"') and promise.endswith('"')):
            failures.append('%s: the promise is not quoted: %s' % (where, promise))
            continue
        for part in re.split(r'\s*(?:\.\.\.|…)\s*', promise[1:-1]):
            if part and words(part) not in documents[document]:
                failures.append('%s: %s does not say "%s"' % (where, document, part))
        named = re.findall(r'`([^`]+)`', row[1])
        if not named:
            failures.append('%s: no test holds "%s"' % (where, promise[1:-1]))
        for test in named:
            if test.startswith('ctest:'):
                ok = test[len('ctest:'):] in ctests
            elif test.startswith('install-test.sh: '):
                what = test[len('install-test.sh: '):].strip('"')
                ok = ('"%s"' % what) in install
            else:
                ok = test in gtests
            if not ok:
                failures.append('%s: no test %s' % (where, test))
        if len(row[2]) < 10:
            failures.append('%s: no planted fault is told for "%s"' % (where, promise[1:-1]))
    if rows == 0:
        failures.append('docs/promises.md: no promise found')
    for f in failures:
        print(f)
    if not failures:
        print('%d promises of %d documents, each held by a test that exists' % (rows, len(documents)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
