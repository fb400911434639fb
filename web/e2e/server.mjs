// A loopback stand-in for the program's page server: the built pages with the program's own
// security policy, the local service's routes the main page uses, and "/native/audio/{id}".
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import http from 'node:http';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { x11Desktop } from './desktops.mjs';
import { themeNames } from './themes-list.mjs';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

// 0.2 s of a 440 Hz tone, 16 kHz mono 16-bit.
function wav() {
  const samples = 3200;
  const out = Buffer.alloc(44 + samples * 2);
  out.write('RIFF', 0);
  out.writeUInt32LE(36 + samples * 2, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(16000, 24);
  out.writeUInt32LE(32000, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36);
  out.writeUInt32LE(samples * 2, 40);
  // Swelling and fading, so a waveform drawn from it has a shape.
  for (let i = 0; i < samples; i += 1)
    out.writeInt16LE(Math.round(8000 * Math.sin((Math.PI * i) / samples) * Math.sin((2 * Math.PI * 440 * i) / 16000)), 44 + i * 2);
  return out;
}

const settings = {
  ui_language: 'en',
  transcription: {
    selection: { provider: 'local', model: 'whisper-small' },
    input_language: 'en',
    output_language: { mode: 'preserve' },
    vocabulary: { hints: [], corrections: [], snippets: [] },
    cleanup: { mode: 'off' },
  },
};

// The service's model catalog: the cloud models the tests choose from, then the catalog models
// this machine can run.
const heard = (provider, model, input_languages, language_control = 'Single language hint.') => ({
  selection: { provider, model },
  input_languages,
  translation_targets: [],
  execution_location: provider === 'local' ? 'self_hosted_server' : 'cloud',
  language_control,
});
const all = ['en', 'he', 'mixed'];
const languageCatalog = {
  presets: [],
  models: [
    heard('openai', 'gpt-4o-transcribe', all),
    heard('gemini', 'gemini-3.8-flash', all),
    heard('grok', 'grok-voice-transcribe-2.0', ['en']),
    heard('local', 'whisper-small', all, 'Multilingual. Mixed speech quality must be evaluated separately.'),
    heard('local', 'whisper-base', all, 'Multilingual.'),
    heard('local', 'whisper-base-q5-1', all, 'Multilingual.'),
    heard('local', 'whisper-tiny-en', ['en'], 'English only.'),
    heard('local', 'ivrit-turbo', ['he'], 'Hebrew only.'),
  ],
};

const modes = {
  revision: 1,
  active: 'regular',
  profiles: [
    {
      id: 'regular',
      name: 'Regular',
      kind: 'regular',
      revision: 1,
      instructions: '',
      text_model: null,
      shortcut: null,
      context: { selected_text: false, application: false, clipboard: false },
    },
    {
      id: 'email',
      name: 'Email',
      kind: 'super',
      revision: 1,
      instructions: 'Write a friendly email from the dictation.',
      text_model: { provider: 'openai', model: 'gpt-5-mini' },
      shortcut: 'Ctrl+Alt+E',
      context: { selected_text: true, application: true, clipboard: true },
    },
    {
      id: 'command',
      name: 'Command',
      kind: 'command',
      revision: 1,
      instructions: 'Apply the spoken instruction to the selected text.',
      text_model: { provider: 'local', model: 'qwen3-4b' },
      shortcut: null,
      context: { selected_text: true, application: false, clipboard: false },
    },
  ],
};

const defaultModes = {
  revision: 1,
  active: 'regular',
  profiles: [
    { id: 'regular', name: 'Regular', kind: 'regular', instructions: '', text_model: null },
    {
      id: 'super',
      name: 'Super',
      kind: 'super',
      instructions: 'Turn the dictation into clear writing. Keep every question.',
      text_model: { provider: 'openai', model: 'gpt-5-mini' },
    },
    {
      id: 'command',
      name: 'Command',
      kind: 'command',
      instructions: 'Apply the spoken instruction to the selected text.',
      text_model: { provider: 'openai', model: 'gpt-5-mini' },
    },
  ],
};

const textModels = [
  { configured: true, execution_location: 'cloud', selection: { provider: 'openai', model: 'gpt-5-mini' } },
  { configured: false, execution_location: 'cloud', selection: { provider: 'gemini', model: 'gemini-3-flash' } },
  { configured: true, execution_location: 'cloud', selection: { provider: 'openrouter', model: 'mistralai/mistral-small' } },
  { configured: false, execution_location: 'local', selection: { provider: 'local', model: 'qwen3-4b' } },
];

// The local text models as the service reports them: one installed, one with a kept partial download.
const localText = {
  supported: true,
  requested: 'automatic',
  cpu_available: true,
  gpu_available: false,
  last_execution: { backend: 'cpu', fallback: true, model: 'qwen3-4b' },
  models: [
    {
      id: 'qwen3-4b',
      display_name: 'Qwen3 4B',
      bytes: 2_500_000_000,
      license: 'Apache-2.0',
      notes: 'Quick edits on most laptops. Needs about 4 GB of free memory.',
      sha256: '3f1a9c0b7d2e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a',
      source_url: 'https://models.example/qwen/qwen3-4b/resolve/1a2b3c/qwen3-4b-q4.gguf',
      weights: { state: 'installed' },
    },
    {
      id: 'gemma-3-12b',
      display_name: 'Gemma 3 12B',
      bytes: 8_000_000_000,
      license: 'Gemma',
      notes: 'Stronger rewrites. Needs a GPU with 10 GB.',
      sha256: 'a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1',
      source_url: 'https://models.example/google/gemma-3-12b/resolve/4d5e6f/gemma-3-12b-q4.gguf',
      weights: { state: 'not_installed', resumable_bytes: 1_000_000_000 },
    },
  ],
};

export async function startServer({ dist, policy }) {
  const state = {
    modes: structuredClone(modes),
    customModels: [
      { provider: 'openrouter', model: 'acme/writer-2', fast: 'off', balanced: 'medium', only_hosts: [], ignore_hosts: ['fireworks/fp8', 'together'] },
    ],
    previews: [],
    jobs: new Map(),
    holdJobs: false,
    transcriptions: [],
    nextJob: 0,
    rawText: 'Hello there.',
    live: new Map(),
    settings: structuredClone(settings),
    settingsSaves: 0,
    settingsRefusal: null,
    processing: [],
    attempts: new Map(),
    vocabulary: { hints: [{ text: 'Quorin', enabled: true }], corrections: [], snippets: [] },
    vocabularyVersion: 1,
    vocabularySaves: [],
    cloudChecks: [],
    localText: structuredClone(localText),
    localTextActions: [],
    holdImports: false,
    heldImports: new Map(),
    batches: [],
  };
  const audio = wav();
  const envelope = (data) => ({ api_version: '1', data });

  function job(id) {
    const found = state.jobs.get(id);
    if (!found) return null;
    // Each read moves an unheld job on, as the worker would.
    if (!state.holdJobs && (found.status.state === 'queued' || found.status.state === 'transcribing')) {
      found.status = found.status.state === 'queued' ? { state: 'transcribing' } : { state: 'succeeded', result: { transcript: { raw_text: state.rawText } } };
      found.updated_at_ms += 1;
      found.recovery.attempts_started = 1;
    }
    return found;
  }

  async function route(req, body) {
    const url = new URL(req.url, 'http://x');
    const p = url.pathname;
    const m = req.method;
    let match;
    if (m === 'GET' && p === '/api/v1/health') return [200, { status: 'ok', service: 'varnex-quorin-api', version: '0.36.0' }];
    if (m === 'GET' && p === '/api/v1/providers')
      return [
        200,
        {
          providers: [
            { id: 'local', name: 'On this PC', models: ['whisper-small'], configured: true, available: true, state: 'available', execution_location: 'local' },
          ],
        },
      ];
    if (m === 'GET' && p === '/api/v1/language-presets') return [200, envelope(languageCatalog)];
    // A test may hold the settings back, as a slow start of the service would.
    if (m === 'GET' && p === '/api/v1/setup' && state.setupGate) await state.setupGate;
    const report = () =>
      envelope({
        models: state.setupModels ?? [],
        // As the service writes it: an unchecked key's check is null.
        cloud: (state.setupCloud ?? []).map((c) => ({ check: null, ...c })),
        runtime: { worker: { state: 'ready', model: 'whisper-small', device: 'CPU', backend: 'cpu' } },
        settings: state.settings,
      });
    if (m === 'GET' && p === '/api/v1/setup') return [200, report()];
    // What the shell's key dialog and key removal leave behind (the fake shell's commands call it).
    if ((match = p.match(/^\/api\/v1\/test\/credential\/([a-z]+)$/))) {
      const entry = state.setupCloud?.find((c) => c.provider === match[1]);
      if (entry) Object.assign(entry, { credential: m === 'POST' ? 'protected_store' : 'absent', check: null });
      return [200, envelope(null)];
    }
    if (m === 'PUT' && p === '/api/v1/settings') {
      state.settingsSaves += 1;
      if (state.settingsRefusal)
        return [400, { api_version: '1', error: { code: 'unsupported_capability', message: state.settingsRefusal, retryable: false } }];
      state.settings = JSON.parse(body).data;
      return [200, envelope(state.settings)];
    }
    // A key check: the provider accepts every stored key.
    if ((match = p.match(/^\/api\/v1\/setup\/cloud\/([a-z]+)\/test$/)) && m === 'POST') {
      state.cloudChecks.push(match[1]);
      const entry = state.setupCloud?.find((c) => c.provider === match[1]);
      if (entry) entry.check = { outcome: 'accepted', checked_at_ms: Date.now() };
      return [200, report()];
    }
    // What the shell's import of a weights file leaves behind (the fake shell's import_model calls it).
    // With `holdImports`, the copy shows as a download of the model, half done, until the model's
    // cancel ends it with nothing kept, as the service does.
    if ((match = p.match(/^\/api\/v1\/test\/import\/([a-z0-9.-]+)$/)) && m === 'POST') {
      const speech = state.setupModels?.find((x) => x.id === match[1]);
      const text = state.localText.models.find((x) => x.id === match[1]);
      const model = speech ?? text;
      if (!model) return [200, envelope(null)];
      if (state.holdImports) {
        const before = model.weights;
        model.weights = { state: 'downloading', downloaded_bytes: model.bytes / 2, total_bytes: model.bytes };
        await new Promise((resolve) => state.heldImports.set(model.id, resolve));
        model.weights = before;
        return [400, { api_version: '1', error: { code: 'invalid_request', message: 'Import canceled. Nothing was kept.', retryable: false } }];
      }
      // Without a published digest, the copy's own is recorded.
      model.weights = speech
        ? { state: 'installed' }
        : { state: 'installed', origin: 'import', sha256: 'c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456789' };
      return [200, envelope(null)];
    }
    // A speech model's cancel ends its held import.
    if ((match = p.match(/^\/api\/v1\/setup\/models\/([a-z0-9.-]+)\/cancel$/)) && m === 'POST') {
      state.heldImports.get(match[1])?.();
      state.heldImports.delete(match[1]);
      return [200, report()];
    }
    // Batches: a plan is done at once, each item with its new version.
    if (p === '/api/v1/batches' && m === 'GET') return [200, envelope(state.batches)];
    if (p === '/api/v1/batches' && m === 'POST') {
      const plan = JSON.parse(body).data;
      const items = plan.sources.map((source, i) => ({
        source,
        state: 'succeeded',
        unavailable: null,
        error: null,
        reuse_available: false,
        previous_text: 'The earlier text.',
        version: { id: crypto.randomUUID(), source, raw_text: 'The saved words.', text: `The saved words, again ${i + 1}.`, reused_from: null },
      }));
      const batch = {
        id: plan.id,
        state: 'complete',
        provider_model: 'local / whisper-small',
        paid_work: false,
        likely_paid_items: 0,
        request: { operation: plan.operation, options: plan.options, profile: plan.profile },
        items,
      };
      state.batches.push(batch);
      return [200, envelope(batch)];
    }
    if (m === 'GET' && p === '/api/v1/modes') return [200, envelope(state.modes)];
    if (m === 'PUT' && p === '/api/v1/test/modes') {
      state.modes = JSON.parse(body);
      return [200, envelope(null)];
    }
    if (m === 'GET' && p === '/api/v1/modes/defaults') return [200, envelope(defaultModes)];
    if (m === 'GET' && p === '/api/v1/modes/providers')
      return [
        200,
        envelope([
          ...textModels,
          ...state.customModels.map((c) => ({
            configured: c.provider !== 'grok',
            execution_location: 'cloud',
            selection: { provider: c.provider, model: c.model },
            custom: { fast: c.fast, balanced: c.balanced },
          })),
        ]),
      ];
    if (m === 'GET' && p === '/api/v1/modes/local-models') return [200, envelope(state.localText)];
    if (m === 'POST' && p === '/api/v1/modes/local-models/execution') {
      const choice = JSON.parse(body).data;
      if (!['automatic', 'cpu', 'gpu'].includes(choice))
        return [400, { api_version: '1', error: { code: 'invalid_request', message: 'Expected a version-one text execution preference.', retryable: false } }];
      state.localText.requested = choice;
      return [200, envelope(state.localText)];
    }
    // A download starts and stays a quarter done; a cancel keeps what arrived.
    if ((match = p.match(/^\/api\/v1\/modes\/local-models\/([^/]+)\/([a-z]+)$/)) && m === 'POST') {
      const model = state.localText.models.find((x) => x.id === decodeURIComponent(match[1]));
      if (!model) return [503, { api_version: '1', error: { code: 'provider_unavailable', message: 'Unknown local text model.', retryable: true } }];
      state.localTextActions.push(`${model.id} ${match[2]}`);
      if (match[2] === 'cancel' && state.heldImports.has(model.id)) {
        state.heldImports.get(model.id)();
        state.heldImports.delete(model.id);
      } else if (match[2] === 'download') model.weights = { state: 'downloading', downloaded_bytes: model.bytes / 4, total_bytes: model.bytes };
      else if (match[2] === 'cancel') model.weights = { state: 'not_installed', resumable_bytes: model.weights.downloaded_bytes ?? 0 };
      else if (match[2] === 'delete') model.weights = { state: 'not_installed' };
      return [200, envelope(state.localText)];
    }
    // A preview answers at once with the polished sample, or from a saved job's transcript.
    if (m === 'POST' && p === '/api/v1/modes/preview') {
      const request = JSON.parse(body).data;
      state.previews.push(request);
      const input = request.job_id ? (state.jobs.get(request.job_id)?.status.result?.transcript.raw_text ?? 'Saved words') : request.text;
      const versionNote = request.profile.instructions.includes('question') ? '' : ' um';
      return [
        200,
        envelope({
          input_text: input,
          text: `${input.replace(/\?$/, '.').replace(/^./, (c) => c.toUpperCase())}${versionNote}`,
          diagnostics: { processing_ms: 420 + state.previews.length * 10 },
        }),
      ];
    }
    if (m === 'GET' && p === '/api/v1/modes/custom-models') return [200, envelope(state.customModels)];
    if (m === 'PUT' && p === '/api/v1/modes/custom-models') {
      const list = JSON.parse(body).data;
      if (list.some((c) => c.provider === 'openrouter' && !c.model.includes('/')))
        return [
          400,
          {
            api_version: '1',
            error: {
              code: 'invalid_request',
              message: 'Enter the OpenRouter model ID as publisher/model, for example mistralai/mistral-medium-3-5.',
              retryable: false,
            },
          },
        ];
      state.customModels = list;
      return [200, envelope(list)];
    }
    if (m === 'POST' && p === '/api/v1/modes/custom-models/hosts')
      return [
        200,
        envelope([
          { tag: 'fireworks/fp8', name: 'Fireworks', quantization: 'fp8', uptime: 99.42 },
          { tag: 'together', name: 'Together', quantization: null, uptime: null },
        ]),
      ];
    if (m === 'GET' && p === '/api/v1/cleanup/providers')
      return [200, envelope([{ configured: false, selection: { provider: 'openai', model: 'gpt-5-mini' } }])];
    if (m === 'GET' && p === '/api/v1/vocabulary') return [200, envelope(state.vocabulary), { ETag: `"v${state.vocabularyVersion}"` }];
    if (m === 'PUT' && p === '/api/v1/vocabulary') {
      if (req.headers['if-match'] !== undefined && req.headers['if-match'] !== `"v${state.vocabularyVersion}"`)
        return [
          412,
          {
            api_version: '1',
            error: { code: 'idempotency_conflict', message: 'The dictionary changed since it was loaded; nothing was saved.', retryable: false },
          },
        ];
      const saved = JSON.parse(body).data;
      for (const list of [saved.hints, saved.corrections, saved.snippets]) for (const entry of list) entry.id ??= crypto.randomUUID();
      state.vocabulary = saved;
      state.vocabularyVersion += 1;
      state.vocabularySaves.push(saved);
      return [200, envelope(saved), { ETag: `"v${state.vocabularyVersion}"` }];
    }
    if (m === 'GET' && p === '/api/v1/statistics/latency') return [200, envelope([])];
    // A pending attempt settles on the next read, as a quick text model would.
    if ((match = p.match(/^\/api\/v1\/jobs\/([0-9a-f-]{36})\/processing$/)) && m === 'GET') {
      const list = state.attempts.get(match[1]) ?? [];
      for (const a of list)
        if (a.state.state === 'pending' && a.settles)
          a.state = { state: 'succeeded', text: `${a.input_text.replace(/\.$/, '')}, processed with ${a.profile.name}.` };
      return [200, envelope(list)];
    }
    if (m === 'POST' && p === '/api/v1/transcriptions') {
      const request = JSON.parse(body).data;
      state.transcriptions.push(request);
      const id = `6fa459ea-ee8a-4ca4-894e-db77e1${String(state.nextJob++).padStart(6, '0')}`;
      const admitted = {
        id,
        request,
        created_at_ms: Date.now(),
        updated_at_ms: Date.now(),
        status: { state: 'queued' },
        recovery: { attempts_started: 0, waiting_for_capacity: false, canceled: false },
      };
      state.jobs.set(id, admitted);
      return [202, envelope(admitted)];
    }
    if ((match = p.match(/^\/api\/v1\/jobs\/([0-9a-f-]{36})$/)) && m === 'GET') {
      const found = job(match[1]);
      return found
        ? [200, envelope(found)]
        : [404, { api_version: '1', error: { code: 'invalid_request', message: 'Transcription job was not found.', retryable: false } }];
    }
    if ((match = p.match(/^\/api\/v1\/jobs\/([0-9a-f-]{36})\/cancel-retries$/)) && m === 'POST') {
      const found = state.jobs.get(match[1]);
      found.recovery.canceled = true;
      return [200, envelope(found)];
    }
    if ((match = p.match(/^\/api\/v1\/jobs\/([0-9a-f-]{36})\/live-processing$/)) && m === 'GET')
      return [200, envelope(state.live.get(match[1]) ?? { bound: false, attempt: null })];
    if ((match = p.match(/^\/api\/v1\/jobs\/([0-9a-f-]{36})\/processing$/)) && m === 'POST') {
      const request = JSON.parse(body).data;
      state.processing.push({ job: match[1], ...request });
      if (state.processingFailures > 0) {
        state.processingFailures -= 1;
        return [
          503,
          {
            api_version: '1',
            error: { code: 'storage_failed', message: 'Mode storage is unavailable. Existing recordings and transcripts are retained.', retryable: true },
          },
        ];
      }
      const list = state.attempts.get(match[1]) ?? [];
      state.attempts.set(match[1], list);
      let attempt = list.find((a) => a.operation_id === request.operation_id);
      if (!attempt) {
        const profile = state.modes.profiles.find((x) => x.id === request.profile_id) ?? { name: 'Mode' };
        const raw = state.jobs.get(match[1])?.status.result?.transcript.raw_text ?? '';
        attempt = {
          id: crypto.randomUUID(),
          operation_id: request.operation_id,
          job_id: match[1],
          created_at_ms: Date.now(),
          state: { state: 'pending' },
          settles: true,
          profile: {
            name: profile.name,
            revision: profile.revision,
            kind: profile.kind,
            instructions: profile.instructions,
            text_model: profile.text_model,
            fallback_model: null,
          },
          prompt_version: 1,
          input_text: raw,
          request: { context: request.context },
          diagnostics: { processing_ms: 850, model_attempts: [{ role: 'primary', selection: profile.text_model, state: 'succeeded', elapsed_ms: 840 }] },
        };
        list.push(attempt);
      }
      return [202, envelope(attempt)];
    }
    if ((match = p.match(/^\/api\/v1\/jobs\/([0-9a-f-]{36})\/processed$/)) && m === 'GET') {
      const found = state.jobs.get(match[1]);
      if (!found) return [404, { api_version: '1', error: { code: 'invalid_request', message: 'Transcription job was not found.', retryable: false } }];
      return [200, envelope({ text: `${found.status.result.transcript.raw_text.replace(/\.$/, '')}, processed.` })];
    }
    return null;
  }

  const counter = { requests: 0 };
  const server = http.createServer(async (req, res) => {
    counter.requests += 1;
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const headers = { 'Content-Security-Policy': policy, 'Cache-Control': 'no-store' };
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/api/')) {
      const answer = await route(req, Buffer.concat(chunks).toString());
      const [status, data, extra] = answer ?? [404, { api_version: '1', error: { code: 'not_found', message: 'No such route.', retryable: false } }];
      res.writeHead(status, { ...headers, ...extra, 'Content-Type': 'application/json' }).end(JSON.stringify(data));
      return;
    }
    if (/^\/native\/audio\/[0-9a-f-]{36}$/.test(url.pathname)) {
      res.writeHead(200, { ...headers, 'Content-Type': 'audio/wav' }).end(audio);
      return;
    }
    const file = path.join(dist, path.normalize(url.pathname === '/' ? '/index.html' : url.pathname));
    if (!file.startsWith(dist)) return void res.writeHead(403).end();
    try {
      const bytes = await readFile(file);
      res.writeHead(200, { ...headers, 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' }).end(bytes);
    } catch {
      res.writeHead(404, headers).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    state,
    get requests() {
      return counter.requests;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The page shows a choice before its save reaches the server, and fills a list after its fetch:
// reads what the server holds or the page shows until it matches, for at most `ms`, then compares
// it once more so a mismatch fails with both values.
export async function landed(read, expected, ms = 30_000) {
  const end = Date.now() + ms;
  while (!isDeepStrictEqual(await read(), expected) && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepStrictEqual(await read(), expected);
}

// What `locator` shows as a reader sees it: its characters in the order they stand on the screen,
// line by line from the top and left to right along each line, spaces left out. Two windows that
// draw a text alike read alike, whatever order its characters take in the document.
export async function visualText(locator) {
  return locator.evaluate((element) => {
    const glyphs = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      let at = 0;
      for (const c of node.data) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + c.length);
        at += c.length;
        const box = range.getBoundingClientRect();
        if (/\s/.test(c) || box.width === 0) continue;
        glyphs.push({ c, x: box.left + box.width / 2, y: box.top + box.height / 2, h: box.height });
      }
    }
    const lines = [];
    for (const g of glyphs.sort((a, b) => a.y - b.y)) {
      // A line holds the glyphs beside its first, a smaller unit on its baseline included.
      const line = lines.find((l) => Math.abs(l.y - g.y) < Math.max(l.h, g.h) / 2);
      if (line) line.glyphs.push(g);
      else lines.push({ y: g.y, h: g.h, glyphs: [g] });
    }
    return lines
      .map((l) =>
        l.glyphs
          .sort((a, b) => a.x - b.x)
          .map((g) => g.c)
          .join(''),
      )
      .join('\n');
  });
}

const axeSource = readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The accessibility check of what the page shows now, contrast included, in whatever theme it is
// in. Decorations (the accent glow, a gradient backdrop, the gradient of the statistics' first
// tile, judged at its accent end, the glass of popovers and menus, judged as their opaque
// surface) are made plain while it judges, and it waits for entrance animations to end, so that
// contrast is judged rather than left undecided; a contrast left undecided for any other reason
// than a text partly scrolled out of view or under another element or an empty field fails too.
// Texts of one character (a step number, a count) are judged like any other: axe would leave
// them undecided. The parts of controls are judged too (below). `within` judges only a popover or
// sheet, whose cover hides the rest of the page.
export async function checkAccessibility(page, context, { skip = [], within = null } = {}) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(await axeSource);
  await page.evaluate(async (css) => {
    const plain = document.createElement('style');
    plain.id = 'judged-plain';
    plain.textContent = css;
    document.head.append(plain);
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
  }, plainDecorations);
  try {
    const { violations, undecided } = await page.evaluate(
      async ([off, part]) => {
        // The check's own options stay; configure replaces them whole.
        const contrast = window.axe._audit.checks['color-contrast'].options;
        window.axe.configure({ checks: [{ id: 'color-contrast', options: { ...contrast, ignoreLength: true } }] });
        const rules = Object.fromEntries(off.map((id) => [id, { enabled: false }]));
        const r = await window.axe.run(part ? document.querySelector(part) : document, { resultTypes: ['violations', 'incomplete'], rules });
        const nodes = (list) =>
          list.map(
            (v) =>
              `${v.id} (${v.nodes.length}): ${v.nodes
                .slice(0, 6)
                .map((n) => `${n.target.join(' ')} (${n.any[0]?.message ?? n.failureSummary ?? ''})`)
                .join(', ')}`,
          );
        return {
          violations: nodes(r.violations),
          undecided: nodes(
            r.incomplete
              .filter((v) => v.id === 'color-contrast')
              .map((v) => ({
                ...v,
                nodes: v.nodes.filter(
                  (n) => !['bgOverlap', 'elmPartiallyObscured', 'elmPartiallyObscuring', 'emptyValue'].includes(n.any[0]?.data?.messageKey),
                ),
              }))
              .filter((v) => v.nodes.length),
          ),
        };
      },
      [skip, within],
    );
    const parts = await page.evaluate(controlParts, within);
    const found = [...violations, ...undecided, ...parts];
    assert.deepEqual(found, [], `${context}: ${found.join('\n')}`);
  } finally {
    await page.evaluate(() => document.getElementById('judged-plain')?.remove());
  }
}

const plainDecorations =
  '.shell::before { display: none !important; } :root { --backdrop: var(--bg-rail) !important; } .hero { background: var(--accent-soft) !important; } .popover, .menu { background: var(--bg-elevated) !important; backdrop-filter: none !important; }';

// Non-text contrast, which axe leaves alone: each part of a control that shows what the control is
// or which state it is in (a switch's track and knob, a checked box's fill, a slider, the chosen
// segment's edge, a field's edge) and the floating panel's preview stand 3:1 apart from what they
// sit on. Disabled controls are left out, as for text. Runs in the page.
function controlParts(within) {
  const parse = (text) => {
    const rgb = text.match(/^rgba?\(([^)]*)\)$/);
    if (rgb) {
      const [r, g, b, a = 1] = rgb[1]
        .split(/[\s,/]+/)
        .filter(Boolean)
        .map(Number);
      return [r, g, b, a];
    }
    const srgb = text.match(/^color\(srgb ([^)]*)\)$/);
    if (srgb) {
      const [r, g, b, a = 1] = srgb[1]
        .split(/[\s/]+/)
        .filter(Boolean)
        .map(Number);
      return [r * 255, g * 255, b * 255, a];
    }
    return null;
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  // The opaque colour an element shows, its own background laid over its ancestors'.
  const fill = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) layers.push(c);
      if (c && c[3] >= 1) break;
    }
    return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
  };
  const luminance = (c) =>
    [0, 1, 2]
      .map((i) => c[i] / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const edge = (element) => {
    const style = getComputedStyle(element);
    const colour = parse(style.borderTopColor);
    return style.borderTopStyle !== 'none' && parseFloat(style.borderTopWidth) > 0 && colour ? over(colour, fill(element)) : null;
  };
  const accent = (element) => parse(getComputedStyle(element).accentColor);
  const fields = 'input:not([type]), input[type=text], input[type=search], input[type=number], input[type=url], input[type=password], textarea, select';
  // [what, the part's colour, the colour it sits on]
  const parts = [
    ['switch track', '[role=switch], .switch', (e) => fill(e), (e) => fill(e.parentElement)],
    ['switch knob', '[role=switch] > *, .switch > *', (e) => fill(e), (e) => fill(e.parentElement)],
    ['checked box', 'input[type=checkbox]:checked, input[type=radio]:checked', accent, (e) => fill(e.parentElement)],
    ['slider', 'input[type=range]', accent, (e) => fill(e.parentElement)],
    ['chosen segment', '.segmented [aria-pressed=true], .segmented [aria-checked=true]', edge, (e) => fill(e.parentElement)],
    ['field edge', fields, edge, (e) => fill(e.parentElement)],
    ['panel preview', '.panel-preview-stage iframe:not([hidden])', (e) => fill(e.contentDocument?.querySelector('.pill') ?? e), (e) => fill(e.parentElement)],
  ];
  const root = within ? document.querySelector(within) : document.body;
  const off = (e) => e.closest('[disabled], [aria-disabled=true], .disabled, [inert]') !== null || e.matches(':disabled');
  const shown = (e) => {
    const box = e.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(e).visibility === 'visible';
  };
  const failures = new Set();
  for (const [what, selector, colourOf, groundOf] of parts)
    for (const element of root.querySelectorAll(selector)) {
      if (off(element) || !shown(element)) continue;
      const colour = colourOf(element);
      if (!colour) continue;
      const against = ratio(colour, groundOf(element));
      if (against < 3) {
        const name =
          element.getAttribute('aria-label') ??
          (element.getAttribute('title') || null) ??
          element.closest('[aria-label]')?.getAttribute('aria-label') ??
          element.textContent.trim().slice(0, 30);
        failures.add(`non-text contrast: ${what} “${name}” stands ${against.toFixed(2)}:1 from what it sits on (3:1 needed)`);
      }
    }
  return [...failures];
}

// Chooses theme `id` as the user does, on its card in the open settings' Appearance section, and
// goes back to the section that was open: a page taken through every theme this way costs a
// fraction of a new page for each.
export async function chooseTheme(page, id) {
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const item = (label) => dialog.locator('.settings-nav-item').filter({ has: page.getByText(label, { exact: true }) });
  const back = await dialog.locator('.settings-nav-item[aria-current=page] .settings-nav-text > span').first().textContent();
  await item('Appearance').click();
  await dialog.getByRole('button', { name: new RegExp(`^${themeNames[id]} (Dark|Light) `) }).click();
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, id);
  await item(back).click();
}

// A new page of the main window with the fake shell, its configuration and a saved theme. With a
// `time`, the page's timers move only when the test says so: the clock runs from its install until
// paused, and cannot be paused in its past, so a minute between the two covers a loaded machine.
export async function openPage(
  browser,
  url,
  config,
  { viewport = { width: 1120, height: 760 }, theme = null, query = '', reducedMotion = false, time = null } = {},
) {
  const page = await browser.newPage({ viewport, reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
  if (time !== null) {
    await page.clock.install({ time: time - 59_000 });
    await page.clock.pauseAt(time + 1000);
  }
  await page.addInitScript(
    ([c, t]) => {
      window.__testConfig = c;
      if (t) localStorage.setItem('quorin-theme', t);
    },
    [config, theme],
  );
  await addShell(page);
  await page.goto(`${url}/index.html${query}`);
  return page;
}

// The fake shell (shell.js) in a page before its own scripts, on an X11 desktop unless the page's
// configuration gives another.
export async function addShell(page) {
  await page.addInitScript((desktop) => (window.__shellDesktop = desktop), x11Desktop('quorin'));
  await page.addInitScript({ path: path.join(import.meta.dirname, 'shell.js') });
}

// The built pages (QUORIN_PAGES_DIST) under the policy the program prints, and Debian's chromium.
export async function startPages({ args = [] } = {}) {
  const { execFileSync } = await import('node:child_process');
  const { chromium } = await import('playwright-core');
  const dist = path.resolve(process.env.QUORIN_PAGES_DIST ?? path.join(import.meta.dirname, '..', 'dist'));
  const policyTool = process.env.QUORIN_SECURITY_POLICY_TOOL;
  if (!policyTool) throw new Error('Set QUORIN_SECURITY_POLICY_TOOL to the program that prints the pages’ security policy.');
  const policy = execFileSync(policyTool, { encoding: 'utf8' }).trim();
  const server = await startServer({ dist, policy });
  const browser = await chromium.launch({ executablePath: process.env.QUORIN_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', ...args] });
  return { dist, policy, server, browser };
}
