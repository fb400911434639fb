import { describe, expect, it } from 'vitest';
import type { TextModelChoice } from '../service/modeProviders';
import { formatBytes } from '../ui/format';
import type { CloudEntry, Weights } from './engine';
import { cloudTextRows, digestText, firstSentence, localRowState, localRuns, pinnedSourcePage, processorDetail, type LocalTextReport } from './textModels';

const choice = (provider: string, model: string, configured: boolean, more: Partial<TextModelChoice> = {}): TextModelChoice => ({
  selection: { provider, model },
  execution_location: provider === 'local' ? 'local' : 'cloud',
  configured,
  ...more,
});

const choices = [
  choice('local', 'qwen3-4b', true),
  choice('gemini', 'gemini-3-flash', false),
  choice('openai', 'gpt-5-mini', true),
  choice('gemini', 'gemini-3-pro', false),
  choice('openrouter', 'acme/writer-2', true, { custom: { fast: 'off', balanced: 'medium' } }),
  choice('openrouter', 'mistralai/mistral-small', false),
];

const ready = 'Ready to assign to a mode. Transcript text and any context you enable are sent to this provider.';

describe('cloud rows of the text choices', () => {
  it('lists cloud providers in the order of their first choice, with their models that are not custom', () => {
    const rows = cloudTextRows(choices, null, new Set());
    expect(rows.map((r) => [r.label, r.models])).toEqual([
      ['Gemini', 'gemini-3-flash · gemini-3-pro'],
      ['OpenAI', 'gpt-5-mini'],
      ['OpenRouter', 'mistralai/mistral-small'],
    ]);
  });

  const entry = (provider: string, credential: string, more: Partial<CloudEntry> = {}): CloudEntry => ({ provider, models: [], credential, ...more });
  it.each([
    ['without key states, a configured choice counts as stored', null, 'openai', true, null, ready],
    [
      'without key states, an unconfigured provider has no key',
      null,
      'gemini',
      false,
      null,
      'No key stored. One Gemini key serves both transcription and text processing.',
    ],
    // The setup report's absent key wins over the configured custom model.
    [
      'OpenRouter without a key is for text only',
      [entry('openrouter', 'absent')],
      'openrouter',
      false,
      'No key',
      'No key stored. OpenRouter is used for text processing only.',
    ],
    [
      'the setup report overrules the configured flag',
      [entry('openai', 'absent')],
      'openai',
      false,
      'No key',
      'No key stored. One OpenAI key serves both transcription and text processing.',
    ],
    [
      'a stored key leads with its state',
      [entry('gemini', 'environment', { check: { outcome: 'rejected', checked_at_ms: 1 } })],
      'gemini',
      true,
      'Error',
      `Key read from the server environment. Gemini rejected it. Replace the key. ${ready}`,
    ],
    [
      'a key being checked says so',
      [entry('openai', 'protected_store')],
      'openai',
      true,
      'Checking…',
      `Key stored in protected storage for this user. Asking OpenAI whether it accepts the key… ${ready}`,
    ],
  ])('%s', (_, keys, provider, stored, pill, status) => {
    const row = cloudTextRows(choices, keys, new Set(['openai']))
      .filter((r) => r.provider === provider)
      .at(0);
    expect(row && { stored: row.stored, pill: row.pill?.label ?? null, status: row.status }).toEqual({ stored, pill, status });
  });
});

describe('the processor line', () => {
  const report = (more: Partial<LocalTextReport>): LocalTextReport => ({ supported: true, models: [], requested: 'automatic', ...more });
  const runtimes = 'A separate runtime from the one speech recognition uses; this choice does not affect transcription. Packaged runtimes: ';
  it.each([
    ['no request yet', report({ cpu_available: true, gpu_available: false, last_execution: null }), 'CPU present · GPU missing.'],
    ['runtimes not reported', report({}), 'CPU missing · GPU missing.'],
    [
      'on the CPU',
      report({ cpu_available: true, gpu_available: true, last_execution: { backend: 'cpu', fallback: false } }),
      'CPU present · GPU present. Last completed text request: CPU.',
    ],
    [
      'on the CPU after the GPU failed',
      report({ cpu_available: true, last_execution: { backend: 'cpu', fallback: true } }),
      'CPU present · GPU missing. Last completed text request: CPU after GPU fallback.',
    ],
    [
      'on the GPU',
      report({ gpu_available: true, last_execution: { backend: 'vulkan', fallback: false } }),
      'CPU missing · GPU present. Last completed text request: GPU (Vulkan).',
    ],
  ])('%s', (_, r, rest) => {
    expect(processorDetail(r)).toBe(runtimes + rest);
  });
  it('starts the text models on the side that can run: local only with a packaged runtime', () => {
    expect(
      [report({ cpu_available: true }), report({ gpu_available: true }), report({}), report({ supported: false, cpu_available: true })].map(localRuns),
    ).toEqual([true, true, false, false]);
  });
});

describe('a local text model row', () => {
  const bytes = 2_500_000_000;
  const model = (weights: Weights, source_url = 'https://models.example/qwen/resolve/abc/qwen3-4b.gguf') => ({
    id: 'qwen3-4b',
    display_name: 'Qwen3 4B',
    bytes,
    weights,
    source_url,
  });
  const size = (n: number) => formatBytes(n);
  it.each([
    ['downloaded', { state: 'installed', origin: 'download' }, 'Downloaded and verified', null, null, false],
    ['imported', { state: 'installed', origin: 'import' }, 'Imported and verified', null, null, false],
    [
      'downloading',
      { state: 'downloading', downloaded_bytes: 625_000_000, total_bytes: bytes },
      `Downloading ${size(625_000_000)} of ${size(bytes)}`,
      'Cancel download',
      25,
      true,
    ],
    [
      'downloading without a total',
      { state: 'downloading', downloaded_bytes: 1000 },
      `Downloading ${size(1000)} of ${size(bytes)}`,
      'Cancel download',
      null,
      true,
    ],
    ['verifying', { state: 'verifying' }, 'Verifying…', 'verifying', null, true],
    [
      'failed',
      { state: 'failed', error: 'checksum_mismatch' },
      'Model setup failed: The file did not match the published SHA-256 checksum and was removed. Download or import it again.',
      `Download ${size(bytes)}`,
      null,
      false,
    ],
    ['not installed', { state: 'not_installed' }, 'Not installed', `Download ${size(bytes)}`, null, false],
    [
      'a kept partial download',
      { state: 'not_installed', resumable_bytes: 4096 },
      `Not installed · ${size(4096)} of a previous download kept`,
      `Resume download (${size(4096)} kept)`,
      null,
      false,
    ],
  ] as const)('%s', (_, weights, status, main, progress, working) => {
    const row = localRowState(model(weights as Weights));
    expect(row.status).toBe(status);
    expect(row.main === null ? null : 'label' in row.main ? row.main.label : row.main.kind).toBe(main);
    expect(row.progress).toBe(progress);
    expect(row.working).toBe(working);
    expect(row.installed).toBe(weights.state === 'installed');
  });

  it('says an import of this page, which the service shows as a download, and offers its cancel', () => {
    const row = localRowState(model({ state: 'downloading', downloaded_bytes: 1_250_000_000, total_bytes: bytes }, ''), true);
    expect([row.status, row.main, row.progress]).toEqual([
      `Importing ${size(1_250_000_000)} of ${size(bytes)}`,
      { kind: 'cancel', label: 'Cancel import' },
      50,
    ]);
  });

  // A catalog without a download address: the import is the action, never a download that cannot work.
  it.each([
    [{ state: 'not_installed' }, 'Not installed · this build has no download address for it, so import its GGUF file'],
    [{ state: 'not_installed', resumable_bytes: 4096 }, 'Not installed · this build has no download address for it, so import its GGUF file'],
    [{ state: 'failed', error: 'source_invalid' }, 'Model setup failed: The download source address is not allowed.'],
  ] as const)('without a download address, %o', (weights, status) => {
    const row = localRowState(model(weights as Weights, ''));
    expect([row.status, row.main]).toEqual([status, { kind: 'import', label: 'Import GGUF…' }]);
  });

  // Without a published digest, the one recorded from the installed copy, which Verify checks.
  const recorded = 'c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456789';
  const published = { ...model({ state: 'installed', sha256: recorded }), sha256: '3f1a9c0b7d2e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a' };
  it.each([
    ['a published digest', published, 'SHA-256 3f1a9c0b7d2e…'],
    [
      'an imported copy of a model without one',
      { ...model({ state: 'installed', origin: 'import', sha256: recorded }), sha256: '' },
      'recorded SHA-256 c0ffee012345…',
    ],
    ['no digest recorded yet', { ...model({ state: 'not_installed' }), sha256: '' }, 'no published SHA-256'],
    ['a failed copy', { ...model({ state: 'failed', error: 'copy_changed' }) }, 'no published SHA-256'],
  ])('the details name the digest: %s', (_, m, text) => {
    expect(digestText(m)).toBe(text);
  });

  it('shows the first sentence of the notes and links the pinned file’s page', () => {
    expect(firstSentence('Small and quick. Good for short edits.')).toBe('Small and quick.');
    expect(firstSentence('No full stop')).toBe('No full stop');
    expect(pinnedSourcePage('https://models.example/org/qwen/resolve/abc123/qwen3-4b.gguf')).toBe('https://models.example/org/qwen/blob/abc123/qwen3-4b.gguf');
  });
});
