#!/usr/bin/python3
"""Writes the program's licence notices: a folder with "index.json" (version 1) and one text per
component that the program ships or compiles in, copied from the component's own licence file.

usage: notices.py OUT COMPONENTS [BUNDLE LOCK]

COMPONENTS lists the components compiled in, one a line: group, title and licence file (or the
package folder that holds it), separated by tabs. BUNDLE is the pages' bundle's list of the files
it was made of (modules and assets, as the bundler names them) and LOCK the pages' lock file:
every package a bundled file belongs to gets a notice from the licence file in its folder.

Fails, naming the component, when one has no licence file: nothing ships without its notice."""
import json
import os
import re
import shutil
import sys
import tempfile

LICENCE_NAME = re.compile(r'^(licen[cs]e|copying)([.-].*)?$', re.IGNORECASE)
FONT_FILE = re.compile(r'\.(woff2?|ttf|otf|eot|css)$')


class Missing(Exception):
    pass


def licence_file(path):
    """The licence file at `path`, or the one in the folder `path`; None when there is none."""
    if os.path.isfile(path):
        return path if os.path.getsize(path) > 0 else None
    if not os.path.isdir(path):
        return None
    names = sorted(n for n in os.listdir(path) if LICENCE_NAME.match(n) and os.path.isfile(os.path.join(path, n)))
    found = [os.path.join(path, n) for n in names if os.path.getsize(os.path.join(path, n)) > 0]
    return found[0] if found else None


def read_components(path):
    components = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip():
                continue
            fields = line.split('\t')
            if len(fields) != 3:
                raise SystemExit(f'notices: {path}:{number}: expected group, title and licence file')
            group, title, source = fields
            found = licence_file(source)
            if found is None:
                raise Missing(f'{title} has no licence file at {source}')
            components.append((group, title, found))
    return components


def package_of(module, lock_dir):
    """The lock file's key of the package that a bundled file belongs to ("node_modules/react",
    "node_modules/a/node_modules/b"), or None for the pages' own files."""
    path = module.lstrip('\0')
    if not os.path.isabs(path):
        path = os.path.join(lock_dir, path)
    rel = os.path.relpath(os.path.normpath(path), lock_dir).replace(os.sep, '/')
    parts = rel.split('/')
    if parts[0] != 'node_modules':
        return None
    key, i = [], 0
    while i < len(parts) - 1 and parts[i] == 'node_modules':
        name_len = 2 if parts[i + 1].startswith('@') else 1
        key += parts[i:i + 1 + name_len]
        i += 1 + name_len
    return '/'.join(key), '/'.join(parts[i:])


def bundled_packages(bundle, lock):
    """(group, title, licence file) of every package the bundle holds files of, by name."""
    lock_dir = os.path.dirname(os.path.abspath(lock))
    with open(bundle, encoding='utf-8') as f:
        modules = json.load(f)
    with open(lock, encoding='utf-8') as f:
        packages = json.load(f).get('packages', {})
    files = {}
    for module in modules:
        found = package_of(module, lock_dir)
        if found:
            files.setdefault(found[0], []).append(found[1])
    out = []
    for key in sorted(files, key=lambda k: k.rsplit('node_modules/', 1)[1]):
        name = key.rsplit('node_modules/', 1)[1]
        entry = packages.get(key)
        if entry is None:
            raise Missing(f"the pages' bundle holds {name}, which the lock file does not list")
        title = f"{name} {entry.get('version', '')}".strip()
        folder = os.path.join(lock_dir, key)
        found = licence_file(folder)
        if found is None:
            raise Missing(f"the pages' bundle holds {title}, which has no licence file in {folder}")
        # A package the pages take only fonts (and their style sheets) from is listed with the fonts.
        group = 'Fonts' if all(FONT_FILE.search(f) for f in files[key]) else 'Application'
        out.append((group, title, found))
    return out


def file_name(title, taken):
    stem = re.sub(r'[^a-z0-9]+', '-', re.sub(r' [0-9][^ ]*$', '', title).lower()).strip('-') or 'notice'
    name, n = stem, 2
    while name in taken:
        name, n = f'{stem}-{n}', n + 1
    taken.add(name)
    return f'{name}.txt'


def write(out, notices):
    """Writes the folder whole beside `out`, then puts it in its place."""
    parent = os.path.dirname(os.path.abspath(out))
    os.makedirs(parent, exist_ok=True)
    staging = tempfile.mkdtemp(prefix='.notices.', dir=parent)
    index, taken = [], set()
    for group, title, source in notices:
        name = file_name(title, taken)
        shutil.copyfile(source, os.path.join(staging, name))
        index.append({'path': f'notices/{name}', 'title': title, 'group': group, 'kind': 'text'})
    with open(os.path.join(staging, 'index.json'), 'w', encoding='utf-8') as f:
        json.dump({'version': 1, 'notices': index}, f, indent=1, ensure_ascii=False)
        f.write('\n')
    shutil.rmtree(out, ignore_errors=True)
    os.rename(staging, out)


def main(argv):
    if len(argv) not in (3, 5):
        print(__doc__.split('\n\n')[1], file=sys.stderr)
        return 2
    out, components = argv[1], argv[2]
    try:
        notices = read_components(components)
        if len(argv) == 5:
            notices += bundled_packages(argv[3], argv[4])
    except Missing as e:
        print(f'notices: {e}; a component without its notice cannot ship (scripts/deps keeps the licences of the '
              'fetched libraries)', file=sys.stderr)
        return 1
    write(out, notices)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
