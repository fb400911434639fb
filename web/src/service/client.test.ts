import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeService, FakeShell, install, ok, readCatalog } from '../test/fakes';
import { polishWaitBudget, sha256OfBlob, uploadRecording, uploadPieceBytes, type RecordingMetadata } from './apis';
import { anything, ReplyError } from '../decode';
import {
  capabilityIssue,
  defaultPageSettings,
  findModelCapability,
  JobsApi,
  readEnvelope,
  ServiceError,
  SetupApi,
  VocabularyApi,
  VocabularyConflict,
} from './client';

beforeAll(readCatalog);

let service: FakeService;

beforeEach(() => {
  service = new FakeService();
  install(new FakeShell(), service);
});

describe('reading replies', () => {
  it.each([
    ['a failed reply that is not JSON', 500, 'oops', 'Request failed (500). Saved audio is still available.', 500],
    [
      'a failed envelope',
      409,
      JSON.stringify({ api_version: '1', error: { code: 'audio_not_saved', message: 'Audio is not saved yet.' } }),
      'Audio is not saved yet.',
      409,
    ],
    [
      'a reply of another version',
      200,
      JSON.stringify({ api_version: '2', data: {} }),
      'The server returned an invalid response. Saved audio is still available.',
      undefined,
    ],
    [
      'a reply without data',
      200,
      JSON.stringify({ api_version: '1', data: null }),
      'The server returned an invalid response. Saved audio is still available.',
      undefined,
    ],
  ])('%s', async (_, status, body, message, errorStatus) => {
    globalThis.fetch = (async () => new Response(body, { status })) as typeof fetch;
    const failure = await readEnvelope('/api/v1/jobs/x', anything).catch((e: Error) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
    expect(failure instanceof ServiceError ? failure.status : undefined).toBe(errorStatus);
  });

  it.each([
    [503, 'unknown_code', 'Velloran Dictate’s backend is unavailable. Saved audio and text remain on this device.'],
    [500, 'unknown_code', 'Transcription setup could not be reached. Your choices are still here; try again.'],
    [400, 'invalid_request', 'The setup request was rejected. Refresh and try again.'],
  ])('a setup failure with status %i and code %s', async (status, code, message) => {
    service.route('POST', '/api/v1/setup/runtime/retry', () => ({ status, body: { api_version: '1', error: { code, message: 'not shown' } } }));
    await expect(SetupApi.runtimeAction('retry')).rejects.toThrow(message);
  });

  it('refuses a reply whose data has another shape than its reader expects', async () => {
    service.route('GET', '/api/v1/jobs/[0-9a-f-]+', () => ok({ id: 'x', status: { state: 'succeeded' } }));
    await expect(JobsApi.get('00000000-0000-4000-8000-000000000000')).rejects.toThrow(ReplyError);
    service.route('GET', '/api/v1/setup', () => ok({ models: [], cloud: [], runtime: { worker: {} }, settings: defaultPageSettings() }));
    await expect(SetupApi.load()).rejects.toThrow('The server returned an invalid setup document.');
  });

  // The service writes an absent member as null; with the setup report refused the page never
  // had usable settings, and no dictation was transcribed or delivered.
  it('reads a setup report as the service writes it, with null for what is not there', async () => {
    const cloud = { provider: 'openai', models: ['gpt-4o-transcribe'], credential: 'none', check: null, verified: false, selected: false };
    const model = {
      id: 'whisper-small',
      display_name: 'Whisper small',
      bytes: 1,
      input_languages: ['en'],
      smoke_tests: null,
      metadata: null,
      compatibility_issue: null,
      weights: { state: 'not_installed', resumable_bytes: null },
      selected: true,
      loaded: false,
    };
    const runtime = {
      hardware: { available_ram_bytes: null },
      execution: { fallback_reason: null },
      worker: { state: 'idle' },
      problem: null,
      models_dir: null,
    };
    service.route('GET', '/api/v1/setup', () => ok({ first_run: false, settings: defaultPageSettings(), runtime, models: [model], cloud: [cloud] }));
    const report = await SetupApi.load();
    expect(report.cloud[0].check).toBeNull();
    expect(report.models[0].weights.state).toBe('not_installed');
  });

  it('reads a live attempt written whole, its outcome under "state"', async () => {
    const jobId = '00000000-0000-4000-8000-000000000000';
    const attempt = { id: jobId, profile: { kind: 'super' }, state: { state: 'succeeded', text: 'Mode text.' } };
    service.route('GET', '/api/v1/jobs/[0-9a-f-]+/live-processing', () => ok({ bound: true, attempt, selected_attempt: null, delivery: null }));
    expect((await JobsApi.liveProcessing(jobId)).attempt?.state).toEqual({ state: 'succeeded', text: 'Mode text.' });
    service.route('GET', '/api/v1/jobs/[0-9a-f-]+/live-processing', () => ok({ bound: false, attempt: null }));
    expect((await JobsApi.liveProcessing(jobId)).attempt).toBeNull();
  });

  it('refuses a model id it could not have come from, sending nothing', async () => {
    await expect(SetupApi.modelAction('Whisper-small', 'download')).rejects.toThrow('Unknown model.');
    await expect(SetupApi.modelAction('a'.repeat(65), 'download')).rejects.toThrow('Unknown model.');
    expect(service.requests).toHaveLength(0);
  });
});

describe('vocabulary', () => {
  it('turns plain hints into enabled hint objects and keeps the version', async () => {
    globalThis.fetch = (async () =>
      new Response(
        JSON.stringify({
          api_version: '1',
          data: { hints: ['Quorin', { text: 'Tel Aviv', enabled: false }], corrections: [{ from: 'a', to: 'b' }], snippets: [] },
        }),
        {
          headers: { ETag: '"7"' },
        },
      )) as typeof fetch;
    const { document, version } = await VocabularyApi.loadVersioned();
    expect(document.hints).toEqual([
      { text: 'Quorin', enabled: true },
      { text: 'Tel Aviv', enabled: false },
    ]);
    expect(document.corrections).toEqual([{ from: 'a', to: 'b', enabled: true }]);
    expect(version).toBe('"7"');
  });

  it('fails a save against a stale version with the conflict', async () => {
    let ifMatch: string | undefined;
    globalThis.fetch = (async (_: unknown, init: RequestInit) => {
      ifMatch = (init.headers as Record<string, string>)['If-Match'];
      return new Response('{}', { status: 412 });
    }) as typeof fetch;
    const failure = await VocabularyApi.saveIf({ hints: [], corrections: [], snippets: [] }, '"6"').catch((e) => e);
    expect(failure).toBeInstanceOf(VocabularyConflict);
    expect(ifMatch).toBe('"6"');
  });
});

describe('uploading a saved recording', () => {
  const id = '1b4e28ba-2fa1-41d2-883f-0016d3cca427';
  const session = '0f8fad5b-d9cb-469f-a165-70867728950e';
  const audio = new Blob([new Uint8Array(uploadPieceBytes + 10).fill(7)]);
  const metadata: RecordingMetadata = {
    id,
    created_at_ms: 5,
    duration_ms: 10,
    byte_length: audio.size,
    mime_type: 'audio/wav',
    input_language: 'en',
    capture_state: 'complete',
  };
  let digest: string;
  const checkpoint = (offset: number, saved = false) => ok({ session_id: session, saved, expires_at_ms: 99, sha256: digest, offset });

  beforeEach(async () => {
    digest = await sha256OfBlob(audio);
    service.route('GET', `/api/v1/recordings/${id}`, () => ({
      status: 404,
      body: { api_version: '1', error: { code: 'recording_not_found', message: 'Recording not found.' } },
    }));
  });

  it('computes the digest in slices', async () => {
    const expected = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', await audio.arrayBuffer())), (b) => b.toString(16).padStart(2, '0')).join(
      '',
    );
    expect(digest).toBe(expected);
  });

  it('sends nothing more to a service without resumable upload that already holds the audio', async () => {
    service.route('GET', `/api/v1/recordings/${id}`, () => ok({ metadata, audio: { state: 'saved' } }));
    service.route('POST', `/api/v1/recordings/${id}/upload`, () => ({ status: 405, body: {} }));
    await uploadRecording(metadata, async () => audio);
    expect(service.requests.map((r) => r.method)).toEqual(['GET', 'POST']);
  });

  it('continues from the service’s offset when a piece was stored but its answer was lost', async () => {
    const offsets: number[] = [];
    let patches = 0;
    service.route('POST', `/api/v1/recordings/${id}/upload`, () => checkpoint(patches === 0 ? 0 : uploadPieceBytes));
    service.route('PATCH', `/api/v1/recordings/${id}/upload`, (init) => {
      offsets.push(Number((init.headers as Record<string, string>)['Upload-Offset']));
      patches += 1;
      return patches === 1 ? { status: 504, body: {} } : checkpoint(audio.size);
    });
    service.route('POST', `/api/v1/recordings/${id}/upload/finish`, () => checkpoint(audio.size, true));
    const lines: string[] = [];
    await uploadRecording(
      metadata,
      async () => audio,
      (line) => lines.push(line),
    );
    expect(offsets).toEqual([0, uploadPieceBytes]);
    expect(lines.at(-1)).toBe('Audio saved on server. Submitting transcription…');
  });

  it('refuses a checkpoint that says saved below the audio size', async () => {
    service.route('POST', `/api/v1/recordings/${id}/upload`, () => checkpoint(10, true));
    await expect(uploadRecording(metadata, async () => audio)).rejects.toThrow('Server upload checkpoint is invalid. Keep the saved audio.');
  });

  it('refuses audio whose length changed', async () => {
    await expect(uploadRecording(metadata, async () => new Blob(['x']))).rejects.toThrow(
      'Browser audio length changed. Restore saved recordings before retrying.',
    );
  });
});

describe('shared tables', () => {
  it.each([
    ['a catalog model with the language', { provider: 'local', model: 'whisper-small' }, 'he', null],
    [
      'a Hebrew-only catalog model',
      { provider: 'local', model: 'ivrit-turbo' },
      'en',
      'The selected model does not support this input language. ivrit-turbo supports Hebrew only.',
    ],
    ['a local model outside the catalog', { provider: 'local', model: 'unknown' }, 'en', 'The selected model has no registered language capabilities.'],
    [
      'a cloud model without the language',
      { provider: 'grok', model: 'grok-voice-transcribe-2.0' },
      'he',
      'The selected model does not support this input language. ivrit-turbo supports Hebrew only.',
    ],
  ])('judges %s by its own row', (_, selection, input_language, issue) => {
    const t = defaultPageSettings().transcription;
    expect(capabilityIssue({ ...t, selection, input_language })).toBe(issue);
  });

  it('keeps where each model runs and how its language is steered', () => {
    expect(findModelCapability({ provider: 'local', model: 'ivrit-turbo' })).toMatchObject({
      execution_location: 'self_hosted_server',
      language_control: 'Hebrew only.',
    });
  });

  it('explains a translation no model offers once the input language is supported', () => {
    const t = defaultPageSettings().transcription;
    expect(capabilityIssue({ ...t, output_language: { mode: 'translate', language: 'en' } })).toBe(
      'Translation is explicitly selected but is not supported by this adapter. Select preserved spoken language.',
    );
  });

  it.each([
    [{ polish_timeout_ms: 1000, fallback_model: 'm', fallback_after_ms: 4000 }, 6000],
    [{ polish_timeout_ms: 1000 }, 1000],
    [{}, 3000],
  ])('gives %o a polish wait of %i ms', (profile, budget) => {
    expect(polishWaitBudget(profile)).toBe(budget);
  });
});
