#!/usr/bin/env python3
"""The include rule of docs/layout.md, checked before anything is compiled.

python3 check-includes.py <source folder> [<stamp file>]

Every quoted or angled #include of the product (src/, viewer/, bridge/) and of the test
programs (tests/) is resolved as the compiler resolves it (the including file's folder
first for a quoted name, then the include folders of its target) and refused when it lands
in a folder its own folder may not include:

- the three layers: the shared layer includes only itself, the library model the shared
  layer and itself, the launcher's shell everything below it; PELA the shared layer and
  its own folders, Padrix the shared layer and its own;
- PELA's part folders are one layer and include one another, but decode/ and output/
  include nothing of store/ or tab/, and store/ nothing of tab/;
- a test program includes the layer it tests, the harness and the fixtures, and nothing of
  another test program's folder; the harness and the fixtures include no test program's.

A folder the table below does not place fails the check too, so a new folder is placed
(here and in docs/layout.md) before it is built.  Before the tree, the check is run on a
small tree of its own with one wrong include of each kind: the build fails if any of them
passes.  On success the stamp file is written.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.inl', '.inc', '.c', '.cpp', '.rc')

SHARED_FOLDERS = ('ov_log', 'ov_utility', 'ov_image', 'naro_imgui')
MODEL_UTILITY_FOLDERS = ('games', 'injection', 'updater', 'ini_reader', 'ini_presets')
VIEWER_PARTS = ('shell', 'output', 'decode', 'store', 'tab')
# The test programs that link the shared layer alone (tests/CMakeLists.txt).
SHARED_TEST_PROGRAMS = ('shared', 'utility/ov_log', 'utility/ov_utility', 'utility/ov_image',
                        'utility/naro_imgui')

# What each area of the product may include, by area.
PRODUCT_RULES = {
    'shared':        {'shared'},
    'model':         {'shared', 'model'},
    'launcher':      {'shared', 'model', 'launcher'},
    'padrix':        {'shared', 'padrix'},
    'viewer':        {'shared', 'viewer'} | {'viewer/' + p for p in VIEWER_PARTS},
    'viewer/shell':  {'shared'} | {'viewer/' + p for p in VIEWER_PARTS},
    'viewer/output': {'shared', 'viewer/shell', 'viewer/output', 'viewer/decode'},
    'viewer/decode': {'shared', 'viewer/shell', 'viewer/output', 'viewer/decode'},
    'viewer/store':  {'shared', 'viewer/shell', 'viewer/output', 'viewer/decode', 'viewer/store'},
    'viewer/tab':    {'shared'} | {'viewer/' + p for p in VIEWER_PARTS},
}
VIEWER_LAYER = {'viewer'} | {'viewer/' + p for p in VIEWER_PARTS}


class Unplaced (Exception):
    pass


def area_of (rel):
    """The area a file of the tree belongs to: a product area, 'test:<program>',
    'tests/harness', 'tests/fixtures', or None for files outside the checked folders."""
    p = rel.split('/')
    top = p[0]
    if top == 'src':
        if len(p) < 3:
            return 'src'
        if p[1] == 'utility':
            if p[2] in SHARED_FOLDERS:
                return 'shared'
            if p[2] in MODEL_UTILITY_FOLDERS:
                return 'model'
            raise Unplaced (rel)
        if p[1] in ('stores', 'tabs'):
            return 'model'
        if p[1] == 'NARO':
            return 'launcher'
        raise Unplaced (rel)
    if top == 'viewer':
        if len(p) == 2 or p[1] == 'res':
            return 'viewer'
        if p[1] in VIEWER_PARTS:
            return 'viewer/' + p[1]
        raise Unplaced (rel)
    if top == 'bridge':
        return 'padrix'
    if top == 'tests':
        if len(p) < 3:
            return 'tests'
        if p[1] in ('harness', 'fixtures'):
            return 'tests/' + p[1]
        if p[1] in ('utility', 'viewer'):
            if len(p) < 4:
                raise Unplaced (rel)
            return 'test:%s/%s' % (p[1], p[2])
        return 'test:' + p[1]
    return None


def include_roots (rel, area):
    """The include folders a file's target searches, in the compiler's order."""
    if area is None:
        return []
    if area.startswith('viewer'):
        return ['viewer', 'src']
    if area == 'padrix':
        return ['bridge', 'src']
    if area.startswith('test:') or area.startswith('tests'):
        roots = ['tests', 'src']
        if area.startswith('test:viewer') or rel.startswith('tests/harness/viewer/'):
            roots.append('viewer')
        if area == 'test:bridge':
            roots.append('bridge')
        return roots
    return ['src']


def test_program_layers (program):
    """The product areas a test program may include: the layer it links."""
    if program in SHARED_TEST_PROGRAMS:
        return {'shared'}
    if program == 'bridge':
        return {'shared', 'padrix'}
    if program.startswith('viewer/'):
        return {'shared'} | VIEWER_LAYER
    return {'shared', 'model', 'launcher'}


def refusal (area, target, rel):
    """Why an include of <target>'s area from <area> is wrong, or None when it is allowed."""
    if target is None or target == area:
        return None
    if area in PRODUCT_RULES:
        if target in PRODUCT_RULES[area]:
            return None
        return '%s may include %s' % (area, ', '.join (sorted (PRODUCT_RULES[area])))
    if area.startswith('test:'):
        program = area[len('test:'):]
        if target in ('tests/harness', 'tests/fixtures'):
            return None
        if target.startswith('test:'):
            return 'a test program includes nothing of another test program\'s folder ' \
                   '(shared test code goes to tests/harness)'
        if target in test_program_layers (program):
            return None
        return 'the test program %s may include %s, the harness and the fixtures' % (
            program, ', '.join (sorted (test_program_layers (program))))
    if area in ('tests/harness', 'tests/fixtures'):
        if target.startswith('test:'):
            return '%s is shared by the test programs and includes none of their folders' % area
        return None
    return None


def source_files (root):
    for top in ('src', 'viewer', 'bridge', 'tests'):
        for folder, dirs, files in os.walk (os.path.join (root, top)):
            dirs.sort ()
            for name in sorted (files):
                if name.endswith (SOURCE_SUFFIXES):
                    yield os.path.relpath (os.path.join (folder, name), root).replace (os.sep, '/')


def check_tree (root):
    """Every wrong include of the tree as 'file:line: text'."""
    errors = []
    for rel in source_files (root):
        try:
            area = area_of (rel)
        except Unplaced:
            errors.append ('%s: its folder is in no layer; place it in cmake/check-includes.py '
                           'and docs/layout.md' % rel)
            continue
        roots = include_roots (rel, area)
        with open (os.path.join (root, rel), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate (f, 1):
                m = INCLUDE.match (line)
                if not m:
                    continue
                name = m.group (2)
                candidates = [os.path.join (os.path.dirname (rel), name)] if m.group (1) == '"' else []
                candidates += [os.path.join (r, name) for r in roots]
                found = None
                for c in candidates:
                    c = os.path.normpath (c).replace (os.sep, '/')
                    if not c.startswith ('..') and os.path.isfile (os.path.join (root, c)):
                        found = c
                        break
                if found is None:
                    continue  # a system, third-party or generated header
                try:
                    target = area_of (found)
                except Unplaced:
                    target = None
                why = refusal (area, target, rel)
                if why:
                    errors.append ('%s:%d: includes %s (%s): %s' % (rel, number, found, target, why))
    return errors


# The check's own cases: a small tree, each wrong include in a file of its own (the case's
# name), next to allowed includes that must pass.
SELF_TEST_HEADERS = [
    'src/utility/ov_log/ov_log.h', 'src/utility/games/naro_app_record.h', 'src/tabs/library/library_state.h',
    'src/NARO/naro_globals.h', 'viewer/shell/pela_settings.h', 'viewer/output/pela_tonemap.h',
    'viewer/decode/pela_image.h', 'viewer/store/pela_image_store.h', 'viewer/tab/pela_viewer_tab.h',
    'bridge/padrix_bridge.h', 'tests/harness/harness.h', 'tests/harness/viewer/pela_store_fixture.h',
    'tests/fixtures/fixture_ini_models.h', 'tests/viewer/store/store_only.h',
    'tests/utility/games/games_only.h',
]
SELF_TEST_WRONG = {
    'src/utility/ov_image/shared_includes_model.cpp':     '#include <utility/games/naro_app_record.h>',
    'src/utility/ov_utility/shared_includes_viewer.cpp':  '#include "../../../viewer/shell/pela_settings.h"',
    'src/tabs/library/model_includes_launcher.cpp':       '#include "NARO/naro_globals.h"',
    'viewer/shell/viewer_includes_model.cpp':             '#include <tabs/library/library_state.h>',
    'viewer/decode/decode_includes_store.cpp':            '#include "store/pela_image_store.h"',
    'viewer/output/output_includes_tab.cpp':              '#include "tab/pela_viewer_tab.h"',
    'viewer/store/store_includes_tab.cpp':                '#include <tab/pela_viewer_tab.h>',
    'bridge/padrix_includes_viewer.cpp':                  '#include "../viewer/decode/pela_image.h"',
    'tests/viewer/tab/tab_test_includes_store_test.cpp':  '#include "viewer/store/store_only.h"',
    'tests/stores/EA/climbs_into_games_test.cpp':         '#include "../../utility/games/games_only.h"',
    'tests/utility/ov_image/shared_test_includes_model.cpp': '#include <utility/games/naro_app_record.h>',
    'tests/harness/harness_includes_a_program.cpp':       '#include "viewer/store/store_only.h"',
    'src/utility/unplaced/unplaced.cpp':                  '#include "utility/ov_log/ov_log.h"',
}
SELF_TEST_RIGHT = {
    'src/tabs/library/model_includes_shared.cpp':         '#include <utility/ov_log/ov_log.h>',
    'src/NARO/launcher_includes_model.cpp':               '#include "tabs/library/library_state.h"',
    'viewer/output/output_includes_shell_and_decode.cpp': '#include "shell/pela_settings.h"\n#include "decode/pela_image.h"',
    'viewer/decode/decode_includes_output.cpp':           '#include "output/pela_tonemap.h"',
    'viewer/shell/shell_includes_tab.cpp':                '#include "tab/pela_viewer_tab.h"',
    'viewer/tab/tab_includes_store.cpp':                  '#include "store/pela_image_store.h"',
    'bridge/padrix_includes_log.cpp':                     '#include "utility/ov_log/ov_log.h"',
    'tests/viewer/tab/tab_test_includes_harness_test.cpp': '#include <harness/viewer/pela_store_fixture.h>\n#include "store/pela_image_store.h"',
    'tests/viewer/store/store_test_includes_its_own.cpp': '#include "store_only.h"',
    'tests/utility/ini_reader/ini_test_includes_fixtures.cpp': '#include "fixtures/fixture_ini_models.h"',
    'tests/stores/EA/store_test_includes_launcher.cpp':   '#include <NARO/naro_globals.h>',
}


def self_test ():
    with tempfile.TemporaryDirectory (prefix='ov-include-check-') as root:
        for rel, text in list ({h: '#pragma once\n' for h in SELF_TEST_HEADERS}.items ()) + \
                         list (SELF_TEST_WRONG.items ()) + list (SELF_TEST_RIGHT.items ()):
            path = os.path.join (root, rel)
            os.makedirs (os.path.dirname (path), exist_ok=True)
            with open (path, 'w', encoding='utf-8') as f:
                f.write (text + '\n')
        flagged = {e.split (':', 1)[0] for e in check_tree (root)}
    missed = sorted (set (SELF_TEST_WRONG) - flagged)
    wrongly = sorted (flagged - set (SELF_TEST_WRONG))
    for rel in missed:
        print ('include check: its own case %s (%s) passed, but is a wrong include' % (rel, SELF_TEST_WRONG[rel]))
    for rel in wrongly:
        print ('include check: its own case %s was refused, but is allowed' % rel)
    return not missed and not wrongly


def main (argv):
    if len (argv) < 2:
        print ('usage: check-includes.py <source folder> [<stamp file>]')
        return 2
    if not self_test ():
        return 1
    errors = check_tree (argv[1])
    for e in errors:
        print (e)
    if errors:
        print ('include check: %d include(s) break the rule of docs/layout.md' % len (errors))
        return 1
    if len (argv) > 2:
        with open (argv[2], 'w', encoding='utf-8') as f:
            f.write ('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit (main (sys.argv))
