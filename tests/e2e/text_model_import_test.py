#!/usr/bin/python3
"""Settings → Text models → "Import GGUF…" in the real program under the test desktop session, on
the built-in catalog's first model (no published digest), with the tests' generated model, and the
text runtime laid out beside the program as it ships. Refused, each with its own sentence and with
nothing left in the models folder: a file of another size, a file of the catalog's size that is not
a GGUF, the generated model cut short in its header and padded to the catalog's size, and a link.
Installed: the generated model padded with zeros to the catalog's size; the Command mode's trial
then runs on it on the GPU build over Mesa's software device, which the processor line names.
Verify passes, and after one byte of the installed copy changed it fails and removes the copy.
The details name no digest until the import records one, then that one. First, the speech page's
import of a file of a speech model's size reads as an import while it copies and is canceled as
one, leaving nothing. Screenshots in the output folder.

usage: text_model_import_test.py QUORIN CLOUD_FAKE TINY_TEXT_MODEL OUTPUT_DIR
Run inside scripts/desktop-session; skips (status 77) outside one."""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window_test as mw  # noqa: E402
from account_view_test import file_dialog  # noqa: E402
from guide_test import button, open_settings  # noqa: E402
from main_window_test import enabled, find, press, wait_for  # noqa: E402
from modes_test import choose, disclose, into_view, says, text_with, type_into  # noqa: E402

MODEL = 'qwen3-4b-instruct-2507-q4'
NAME = 'Qwen3 4B Instruct 2507 (Q4_K_M)'
FILE = 'qwen3-4b-instruct-q4.gguf'
BYTES = 2_497_280_448  # the built-in catalog's size
INSTALLED = 'Imported and verified'

REFUSED = [
    ('another size', 'The chosen file is not the size of this model\'s weights. Nothing was imported; choose this '
     'model\'s GGUF file.'),
    ('not a GGUF', 'The chosen file is not a GGUF model file. Nothing was imported; choose this model\'s GGUF file.'),
    ('cut short', 'The local text engine could not load the chosen file. Nothing was imported; choose an intact copy '
     'of this model\'s GGUF file.'),
    ('a link', 'The chosen item is a folder or a link, not a file. Nothing was imported; choose the weights file '
     'itself.'),
]
# The largest speech model, whose copy lasts long enough to be canceled; the search finds only it.
SPEECH_NAME = 'Whisper large-v3'
SPEECH_BYTES = 3_095_033_483
SPEECH_SEARCH = 'whisper-large-v3 3.10'
CHANGED = ('Model setup failed: The installed copy no longer matched the SHA-256 recorded when it was imported, so '
           'it was removed. Import the file again.')


def files(folder, tiny_writer):
    """The chosen files of each case, by name; sparse, so the catalog's size costs no space."""
    os.makedirs(folder)
    tiny = os.path.join(folder, 'tiny.gguf')
    subprocess.run([tiny_writer, tiny], check=True)
    with open(tiny, 'rb') as f:
        model = f.read()

    def made(name, head, size=BYTES):
        path = os.path.join(folder, name)
        with open(path, 'wb') as f:
            f.write(head)
        os.truncate(path, size)
        return path

    padded = made('padded.gguf', model)
    link = os.path.join(folder, 'link.gguf')
    os.symlink(padded, link)
    return {'another size': tiny, 'not a GGUF': made('notes.gguf', b'Notes, not a model.\n'),
            'cut short': made('cut.gguf', model[:4096]), 'a link': link, 'padded': padded,
            'speech': made('speech.bin', b'', SPEECH_BYTES)}


def row_of(dialog):
    return wait_for(f'the row of {NAME}', lambda: next((n for n in mw.walk(dialog) if n.get_name() == NAME
                                                        and n.get_role_name() != 'push button'), None), 60)


def speech_import_canceled(run, dialog, path):
    """Speech engine → the model's "Import weights file…": the copy reads as an import with its
    progress, and its "Cancel import", open while the page waits on the import, ends it."""
    press(wait_for('the speech engine section', lambda: find('push button', starts='Speech engine', under=dialog)))
    sides = wait_for('the choice of where transcription runs',
                     lambda: find('panel', 'Where transcription runs', under=dialog), 60)
    press(find('toggle button', 'Local', under=sides))
    search = wait_for('the model search', lambda: find('entry', starts='Find a model', under=dialog), 60)
    type_into(search, SPEECH_SEARCH)

    def in_row(role, name):
        row = next((n for n in mw.walk(dialog) if n.get_name() == SPEECH_NAME and n.get_role_name() != role), None)
        found = row and find(role, name, under=row)
        return found if found and enabled(found) else None
    press(wait_for('the speech model\'s details', lambda: in_row('push button', SPEECH_NAME), 60))
    press(wait_for('its import button', lambda: in_row('push button', 'Import weights file…'), 60))
    file_dialog('Import model weights', path, lambda: None)
    cancel = wait_for('the import\'s cancel', lambda: in_row('push button', 'Cancel import'), 60)
    progress = text_with('Importing ', dialog)
    assert re.search(r'Importing [0-9.]+ [KMG]B of 3\.10 GB', progress), progress
    assert find('push button', 'Cancel download', under=dialog) is None
    run.shoot('speech-importing')
    press(cancel)
    wait_for('the import canceled', lambda: says('Import canceled. Nothing was kept.', dialog), 60)
    wait_for('the import offered again', lambda: in_row('push button', 'Import weights file…'), 30)
    run.shoot('speech-import-canceled')


def row_says(dialog, text, limit=60):
    return wait_for(f'{text!r} on the model\'s row', lambda: says(text, row_of(dialog)), limit)


def import_file(run, dialog, path, shot):
    row = row_of(dialog)
    press(wait_for('the import button', lambda: (lambda b: b if enabled(b) else None)(
        find('push button', 'Import GGUF…', under=row)), 60))
    file_dialog('Import model weights', path, lambda: None)
    run.shoot(shot)


def main():
    args = mw.arguments(4)
    if args is None:
        return 77
    quorin, cloud_fake, tiny_writer, out = args
    run = mw.Run(quorin, cloud_fake, out)
    models = os.path.join(run.root, 'Models', 'text')
    registry = os.path.join(run.root, 'State', 'text-models', 'models.json')
    try:
        chosen = files(os.path.join(run.tmp, 'chosen'), tiny_writer)
        # The GPU build takes Mesa's software device only when it is named.
        os.environ['GGML_VK_VISIBLE_DEVICES'] = '0'
        run.start('text-import.log')
        dialog = open_settings()
        speech_import_canceled(run, dialog, chosen['speech'])
        speech_models = os.path.join(run.root, 'Models')
        left = [f for f in os.listdir(speech_models) if f != 'text'] if os.path.isdir(speech_models) else []
        assert left == [], f'the canceled speech import left {left}'
        press(wait_for('the text models section', lambda: find('push button', starts='Text models', under=dialog)))
        row_says(dialog, 'so import its GGUF file')
        # Without a published digest the details name none, until the import records one.
        press(wait_for('the model\'s details', lambda: find('push button', NAME, under=dialog)))
        row_says(dialog, ' · no published SHA-256 · ')

        for case, sentence in REFUSED:
            import_file(run, dialog, chosen[case], f'refused-{case.replace(" ", "-")}')
            row_says(dialog, sentence, 240)
            assert os.listdir(models) == [], f'{case}: left in the models folder: {os.listdir(models)}'

        import_file(run, dialog, chosen['padded'], 'importing')
        row_says(dialog, INSTALLED, 300)
        assert os.listdir(models) == [FILE], os.listdir(models)
        with open(registry) as f:
            recorded = json.load(f)['models'][MODEL]['sha256']
        row_says(dialog, f' · recorded SHA-256 {recorded[:12]}… · ')
        run.shoot('installed')

        # The Command mode's trial runs on the imported model, on the GPU build.
        press(wait_for('the modes section', lambda: find('push button', starts='Modes', under=dialog)))
        press(wait_for('the Command card', lambda: find('radio button', starts='Command', under=dialog), 60))
        wait_for('Command in the editor', lambda: find('heading', starts='Customize Command', under=dialog), 60)
        choose('Text-processing model', f'{MODEL} · local', dialog)
        disclose('Try this mode', dialog)
        type_into(wait_for('the selected text of the trial', lambda: find('entry', 'Preview selected text', under=dialog)),
                  'hello world this is a test')
        press(button('Preview result'))
        into_view(wait_for('the trial result', lambda: find('heading', starts='Result · ', under=dialog), 300))
        run.shoot('tried')
        press(wait_for('the text models section', lambda: find('push button', starts='Text models', under=dialog)))
        line = wait_for('the last request named', lambda: text_with('Last completed text request:', dialog), 60)
        assert 'Last completed text request: GPU (Vulkan).' in line, line
        run.shoot('ran-on-gpu')

        # Verify passes on the copy as imported, and fails once one byte of it changed.
        press(wait_for('the model\'s details', lambda: find('push button', NAME, under=dialog)))
        with open(registry) as f:
            checked = json.load(f)['models'][MODEL]['verified_at_ms']
        press(button('Verify'))

        def verified_again():
            with open(registry) as f:
                return json.load(f)['models'][MODEL]['verified_at_ms'] > checked
        wait_for('the copy verified again', verified_again, 120)
        row_says(dialog, INSTALLED)
        with open(os.path.join(models, FILE), 'r+b') as f:
            f.seek(100_000)
            byte = f.read(1)
            f.seek(100_000)
            f.write(bytes([byte[0] ^ 1]))
        press(button('Verify'))
        row_says(dialog, CHANGED, 120)
        assert os.listdir(models) == [], os.listdir(models)
        run.shoot('changed-copy-removed')
        print(f'ok: a speech import canceled, four files refused, the padded model imported and run on the GPU build, '
              f'Verify passed and then removed the changed copy; screenshots in {out}')
        return 0
    except AssertionError as e:
        return mw.report_failure(run, e)
    finally:
        run.close()


if __name__ == '__main__':
    sys.exit(main())
