#!/usr/bin/python3
"""The notices generator on a small pages folder and fetched libraries of its own: every bundled
package and every component gets its licence text in the index, and a bundled package or a
fetched library without a licence file (planted) fails the run, naming it, with the folder of an
earlier run left as it was."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'notices.py')


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


class NoticesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        web = os.path.join(self.dir, 'web')
        modules = os.path.join(web, 'node_modules')
        self.lock = os.path.join(web, 'package-lock.json')
        packages = {'': {'name': 'pages'}}
        for name, version, licence in (('react', '19.0.0', 'LICENSE'), ('@fontsource/inter', '5.0.0', 'LICENSE.md'),
                                       ('tool', '1.0.0', 'LICENSE'), ('@planted/bare', '0.1.0', None)):
            packages[f'node_modules/{name}'] = {'version': version, 'license': 'MIT'}
            write(os.path.join(modules, name, 'index.js'), 'export {};\n')
            if licence:
                write(os.path.join(modules, name, licence), f'{name} licence text\n')
        # A copy nested under another package, with a licence of its own.
        packages['node_modules/react/node_modules/scheduler'] = {'version': '0.1.0'}
        write(os.path.join(modules, 'react', 'node_modules', 'scheduler', 'LICENCE'), 'scheduler licence\n')
        write(self.lock, json.dumps({'lockfileVersion': 3, 'packages': packages}))
        self.bundled = [os.path.join(web, 'src', 'main.tsx'), '\0vite/preload-helper.js',
                        os.path.join(modules, 'react', 'index.js'),
                        os.path.join(modules, 'react', 'node_modules', 'scheduler', 'index.js'),
                        # Assets are named relative to the pages' folder.
                        'node_modules/@fontsource/inter/files/inter-latin-400-normal.woff2',
                        os.path.join(modules, '@fontsource', 'inter', '400.css')]
        self.library = os.path.join(self.dir, 'cache', 'src', 'LICENSE')
        write(self.library, 'MIT License\nCopyright the library authors\n')
        self.components = [('Speech and text runtime', 'library with ggml', self.library)]
        self.out = os.path.join(self.dir, 'out', 'notices')

    def tearDown(self):
        self.tmp.cleanup()

    def run_generator(self, bundled=None, components=None):
        bundle = os.path.join(self.dir, 'bundled.json')
        write(bundle, json.dumps(bundled if bundled is not None else self.bundled))
        listed = os.path.join(self.dir, 'components')
        write(listed, ''.join('\t'.join(c) + '\n' for c in (components or self.components)))
        return subprocess.run([sys.executable, GENERATOR, self.out, listed, bundle, self.lock], capture_output=True,
                              text=True)

    def index(self):
        with open(os.path.join(self.out, 'index.json')) as f:
            return json.load(f)

    def test_every_bundled_package_and_component_gets_its_licence_text(self):
        done = self.run_generator()
        self.assertEqual(done.returncode, 0, done.stderr)
        index = self.index()
        self.assertEqual(index['version'], 1)
        listed = [(n['group'], n['title'], n['kind']) for n in index['notices']]
        self.assertEqual(listed, [('Speech and text runtime', 'library with ggml', 'text'),
                                  ('Fonts', '@fontsource/inter 5.0.0', 'text'),
                                  ('Application', 'react 19.0.0', 'text'),
                                  ('Application', 'scheduler 0.1.0', 'text')])
        texts = {}
        for notice in index['notices']:
            self.assertTrue(notice['path'].startswith('notices/'), notice)
            with open(os.path.join(os.path.dirname(self.out), notice['path'])) as f:
                texts[notice['title']] = f.read()
        self.assertEqual(texts['react 19.0.0'], 'react licence text\n')
        self.assertEqual(texts['@fontsource/inter 5.0.0'], '@fontsource/inter licence text\n')
        self.assertEqual(texts['scheduler 0.1.0'], 'scheduler licence\n')
        self.assertIn('Copyright the library authors', texts['library with ggml'])
        # A package installed for the build alone (not in the bundle) ships nothing.
        self.assertNotIn('tool', ' '.join(texts))

    def test_a_component_without_a_licence_file_fails_the_run_naming_it(self):
        self.assertEqual(self.run_generator().returncode, 0)
        before = self.index()
        bare_package = os.path.join(self.dir, 'cache', 'package')
        os.makedirs(bare_package)
        write(os.path.join(bare_package, 'package.json'), '{}')
        cases = [
            ("the pages' bundle holds @planted/bare 0.1.0, which has no licence file",
             self.bundled + [os.path.join(self.dir, 'web', 'node_modules', '@planted', 'bare', 'index.js')], None),
            ("the pages' bundle holds unlisted, which the lock file does not list",
             self.bundled + ['node_modules/unlisted/index.js'], None),
            ('planted-package 1.0 has no licence file', None,
             self.components + [('Speech and text runtime', 'planted-package 1.0', bare_package)]),
            ('planted library with ggml has no licence file', None,
             self.components + [('Speech and text runtime', 'planted library with ggml',
                                 os.path.join(self.dir, 'cache', 'src', 'COPYING'))]),
        ]
        for expected, bundled, components in cases:
            with self.subTest(expected):
                done = self.run_generator(bundled, components)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(expected, done.stderr)
                self.assertIn('cannot ship', done.stderr)
                self.assertEqual(self.index(), before)


if __name__ == '__main__':
    unittest.main()
