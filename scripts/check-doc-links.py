#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md leads somewhere: the file or
folder it names exists in the sources, and the anchor after '#' is a heading
of that document (as GitHub makes an anchor of a heading: lower case, blanks
as hyphens, punctuation dropped, a repeated one numbered). Links in code
blocks and code spans are text, not links.

    scripts/check-doc-links.py [TOP]     (TOP: the top of the sources)
"""
import os
import re
import sys

LINK = re.compile(r'\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')


def prose(text):
    """The document's lines outside code blocks, code spans blanked."""
    fence = False
    for number, line in enumerate(text.split('\n'), 1):
        if line.lstrip().startswith('```'):
            fence = not fence
            continue
        if not fence:
            yield number, re.sub(r'`[^`]*`', '``', line)


def anchors(text):
    seen = {}
    for _, line in prose(text):
        m = re.match(r'#{1,6}\s+(.*?)\s*#*\s*$', line)
        if not m:
            continue
        slug = re.sub(r'[^\w\- ]', '', m.group(1).replace('``', '').lower()).replace(' ', '-')
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        yield slug if n == 0 else '%s-%d' % (slug, n)


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    docs = ['README.md'] + sorted('docs/' + f for f in os.listdir(os.path.join(top, 'docs')) if f.endswith('.md'))
    failures, links = [], 0
    for doc in docs:
        text = open(os.path.join(top, doc), encoding='utf-8').read()
        for number, line in prose(text):
            for target in LINK.findall(line):
                if re.match(r'[a-z][a-z0-9+.-]*:', target):
                    continue  # an address, not a file of the sources
                links += 1
                path, _, anchor = target.partition('#')
                where = '%s:%d: %s' % (doc, number, target)
                full = os.path.normpath(os.path.join(top, os.path.dirname(doc), path)) if path \
                    else os.path.join(top, doc)
                if not (full + os.sep).startswith(top + os.sep):
                    failures.append(where + ': leads outside the sources')
                elif not os.path.exists(full):
                    failures.append(where + ': no such file')
                elif anchor and not (full.endswith('.md') and
                                     anchor in set(anchors(open(full, encoding='utf-8').read()))):
                    failures.append(where + ': no heading makes the anchor #' + anchor)
    for f in failures:
        print(f)
    if not failures:
        print('%d links of %d documents lead where they say' % (links, len(docs)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
