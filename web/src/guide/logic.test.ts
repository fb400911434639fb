import { describe, expect, it } from 'vitest';
import { engineReady, recommendModel, type Report, type ReportModel, type Runtime } from '../settings/engine';
import { defaultPageSettings } from '../service/client';
import { alignWords, continueGate, firstDictationLine, goTo, otherSizes, practiceSentence, quotedText, signedInText } from './logic';

const GiB = 2 ** 30;
const model = (id: string, gb: number, languages = ['en'], state: ReportModel['weights']['state'] = 'not_installed', selected = false): ReportModel => ({
  id,
  display_name: id,
  bytes: Math.round(gb * GiB),
  input_languages: languages,
  selected,
  weights: { state },
});
const catalog = () => [
  model('whisper-large-v3-turbo-q5-0', 0.55, ['en', 'he', 'mixed']),
  model('whisper-medium-en-q5-0', 0.5),
  model('whisper-small-en-q5-1', 0.18),
  model('whisper-base-en-q5-1', 0.06),
  model('whisper-small-q5-1', 0.18, ['en', 'he', 'mixed']),
  model('whisper-tiny-en', 0.03),
  model('ivrit-turbo', 1.6, ['he']),
];
const cpu = (ram: number | null): Runtime => ({
  worker: { state: 'idle' },
  execution: { gpu_available: false },
  hardware: { available_ram_bytes: ram === null ? null : ram * GiB },
});

describe('the suggested local model', () => {
  it.each([
    // language, free RAM (GiB), GPU, best, lighter, stronger, reason
    ['en', 16, false, 'whisper-large-v3-turbo-q5-0', 'whisper-small-q5-1', null, 'CPU runtime · 16.0 GiB RAM free right now'],
    ['en', 1, false, 'whisper-small-en-q5-1', 'whisper-base-en-q5-1', 'whisper-large-v3-turbo-q5-0', 'CPU runtime · 1.0 GiB RAM free right now'],
    ['en', null, false, 'whisper-large-v3-turbo-q5-0', 'whisper-small-q5-1', null, 'Memory not reported, so a modest download is offered first'],
    ['he', 2, true, 'ivrit-turbo', 'whisper-large-v3-turbo-q5-0', null, 'GPU (Vulkan) runtime installed · 2.0 GiB RAM free right now'],
    ['he', 1, false, 'whisper-small-q5-1', null, 'ivrit-turbo', 'CPU runtime · 1.0 GiB RAM free right now'],
    ['he', 8, false, 'ivrit-turbo', 'whisper-large-v3-turbo-q5-0', null, 'CPU runtime · 8.0 GiB RAM free right now'],
  ] as const)('%s with %s GiB free (GPU %s) suggests %s', (language, ram, gpu, best, lighter, stronger, reason) => {
    const runtime = { ...cpu(ram), execution: { gpu_available: gpu } };
    const r = recommendModel(catalog(), runtime, language)!;
    expect([r.best.id, r.lighter?.id ?? null, r.stronger?.id ?? null, r.reason]).toEqual([best, lighter, stronger, reason]);
  });

  it('prefers what is installed, the selected one first, and has nothing for an unsupported language', () => {
    const models = catalog();
    models[2].weights.state = 'installed';
    models[3].weights.state = 'installed';
    expect(recommendModel(models, cpu(16), 'en')?.best.id).toBe('whisper-small-en-q5-1');
    models[3].selected = true;
    expect(recommendModel(models, cpu(16), 'en')?.reason).toBe('Already downloaded and verified on this computer');
    expect(recommendModel(models, cpu(16), 'en')?.best.id).toBe('whisper-base-en-q5-1');
    expect(recommendModel(models, cpu(16), 'fr')).toBeNull();
  });

  it('offers as other sizes only the models the card does not show', () => {
    const r = recommendModel(catalog(), cpu(1), 'en')!;
    const sizes = [r.best, r.lighter, r.stronger];
    const ids = (shown: string) => otherSizes(sizes, shown).map((m) => m.id);
    // The suggestion shown: its lighter and stronger neighbours, never the suggestion again.
    expect(ids('whisper-small-en-q5-1')).toEqual(['whisper-base-en-q5-1', 'whisper-large-v3-turbo-q5-0']);
    // A lighter one picked: the suggestion is offered back.
    expect(ids('whisper-base-en-q5-1')).toEqual(['whisper-small-en-q5-1', 'whisper-large-v3-turbo-q5-0']);
    expect(otherSizes([r.best, null, null], r.best.id)).toEqual([]);
  });
});

describe('the guide', () => {
  const report = (over: Partial<Report>, provider = 'local', model = 'whisper-small-en-q5-1'): Report => ({
    first_run: false,
    settings: { ...defaultPageSettings(), transcription: { ...defaultPageSettings().transcription, selection: { provider, model } } },
    runtime: { worker: { state: 'ready', model: 'whisper-small-en-q5-1' } },
    models: [],
    cloud: [{ provider: 'openai', models: ['whisper-1'], credential: 'absent' }],
    ...over,
  });

  it.each([
    ['no report', null, false],
    ['a loaded model during the first run', report({ first_run: true }), false],
    ['the selected model loaded', report({}), true],
    ['another model loaded', report({}, 'local', 'whisper-base-en-q5-1'), false],
    ['a cloud provider without a key', report({}, 'openai', 'whisper-1'), false],
    [
      'a cloud provider with a key',
      report({ cloud: [{ provider: 'openai', models: ['whisper-1'], credential: 'protected_store' }] }, 'openai', 'whisper-1'),
      true,
    ],
    ['an unreadable key', report({ cloud: [{ provider: 'openai', models: ['whisper-1'], credential: 'unreadable' }] }, 'openai', 'whisper-1'), false],
  ])('the engine is ready with %s: %s', (_, r, ready) => expect(engineReady(r)).toBe(ready));

  it.each([
    ['welcome', false, 'pending', false, false],
    ['engine', false, 'pending', true, false],
    ['engine', true, 'pending', false, false],
    ['practice', true, 'pending', true, false],
    ['practice', true, 'failed', true, true],
    ['practice', true, 'passed', false, false],
    ['ready', false, 'pending', false, false],
  ] as const)('Continue on %s (engine ready %s, practice %s): disabled %s, continue anyway %s', (step, ready, outcome, disabled, anyway) => {
    const gate = continueGate(step, ready, outcome);
    expect([gate.disabled, gate.anyway]).toEqual([disabled, anyway]);
    expect(gate.hint === null).toBe(!disabled);
  });

  it('points at the provider whose key is stored but not chosen yet', () => {
    expect(continueGate('engine', false, 'pending', 'OpenAI').hint).toBe(
      'Your OpenAI key is stored: choose Use OpenAI to transcribe with it, or finish a download. Recording already works either way.',
    );
  });

  it('jumps only within the steps and remembers the furthest one reached', () => {
    expect(goTo(3, 1)).toEqual({ index: 3, furthest: 3 });
    expect(goTo(1, 3)).toEqual({ index: 1, furthest: 3 });
    expect(goTo(9, 3)).toEqual({ index: 5, furthest: 5 });
    expect(goTo(-1, 0)).toEqual({ index: 0, furthest: 0 });
  });

  it('compares words ignoring case and punctuation, marking missing and extra ones', () => {
    const { cells, matched, expected } = alignWords('Send the meeting notes to the team.', 'send the MEETING, notes to a team');
    expect(cells.map((c) => `${c.status}:${c.text}`)).toEqual([
      'match:send',
      'match:the',
      'match:meeting',
      'match:notes',
      'match:to',
      'missing:the',
      'extra:a',
      'match:team',
    ]);
    expect([matched, expected]).toEqual([6, 7]);
    expect(alignWords('o’clock', "o'clock").matched).toBe(1);
    expect(alignWords('שלח לצוות', 'שלח לצוות').matched).toBe(2);
  });

  it('says how long the first dictation took, and cuts a long one', () => {
    expect(firstDictationLine(1260)).toBe('Your first dictation came back 1.3 s after you let go.');
    expect(firstDictationLine(null)).toBe('Your first dictation came back.');
    expect(quotedText('x'.repeat(200))).toBe(`“${'x'.repeat(157)}…”`);
    expect(practiceSentence('en', 4)).toBe('Send the meeting notes to the team before four o’clock.');
  });
});

describe('the closing step’s account line', () => {
  const manage = 'Manage it in Settings → Account & sync.';
  it.each([
    ['unread', null, `Signed in as Dana. ${manage}`],
    ['nothing on', { categories: [], transcripts: false }, `Signed in as Dana. Nothing was uploaded; everything stays on this PC. ${manage}`],
    [
      'transcript history on',
      { categories: [], transcripts: true },
      `Signed in as Dana. Transcript history sync is on: transcript text is uploaded to your account; audio stays on this PC. ${manage}`,
    ],
    [
      'settings and dictionary on',
      { categories: ['settings', 'dictionary'], transcripts: false },
      `Signed in as Dana. Your settings and dictionary sync with your account. ${manage}`,
    ],
  ] as const)('%s', (_, use, text) => {
    expect(signedInText('Dana', use)).toBe(text);
  });
});
