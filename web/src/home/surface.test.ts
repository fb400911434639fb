import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Job } from '../service/client';
import type { SessionSnapshot } from '../session/messages';
import { FlowSteps, splitDraft, type ModeProfile } from './dock';
import { modeDescription } from './marks';
import { modelCandidates } from './pickers';
import { flowOf, levelValue } from './flow';
import { PanelStateLegend } from './legend';
import { pickPolishProfile, seconds, transcriptVersions } from './transcriptText';
import type { LiveProcessingResult } from './liveResults';
import { readCatalog } from '../test/fakes';

beforeAll(readCatalog);

const id = '6fa459ea-ee8a-4ca4-894e-db77e1000001';
const snap = (state: SessionSnapshot['state'], progress: SessionSnapshot['progress'] = null, session: string | null = id): SessionSnapshot => ({
  version: 1,
  kind: 'snapshot',
  epoch: id,
  revision: 1,
  session_id: session,
  job_id: null,
  state,
  audio_saved: true,
  error_code: null,
  progress,
});

describe('flow of the surface', () => {
  it.each([
    ['requesting', null, 'opening'],
    ['capturing', null, 'recording'],
    ['saving', null, 'transcribing'],
    ['queued', null, 'transcribing'],
    ['transcribing', null, 'transcribing'],
    ['transcribing', 'processing_text', 'processing'],
    ['success', null, 'done'],
    ['saved', null, 'done'],
    ['error', null, 'failed'],
    ['canceled', null, 'idle'],
  ] as const)('%s (%s) is %s', (state, progress, flow) => expect(flowOf(snap(state, progress), id)).toBe(flow));

  it('leaves a retry of an older recording idle', () => {
    expect(flowOf(snap('transcribing'), 'another-session')).toBe('idle');
    expect(flowOf(snap('transcribing', null, null), null)).toBe('idle');
  });

  it('maps levels on a 60 dB scale', () => {
    expect([levelValue(1), levelValue(0.001), levelValue(0), levelValue(Number.NaN), levelValue(0.0001)]).toEqual([1, 0, 0, 0, 0]);
    expect(levelValue(0.031_622_8)).toBeCloseTo(0.5, 3);
  });

  it('shows the last nine words of the draft as new', () => {
    const draft = splitDraft(' one two three four five six seven eight nine ten eleven twelve ');
    expect(draft.older.trim().split(/\s+/)).toEqual(['one', 'two', 'three']);
    expect(draft.fresh.split(/\s+/)).toHaveLength(9);
    expect(splitDraft('just two')).toEqual({ older: '', fresh: 'just two' });
  });

  it('names the steps of a super mode and marks the current one', () => {
    const html = renderToStaticMarkup(createElement(FlowSteps, { flow: 'processing', kind: 'super', textModel: 'GPT-5 mini', deliver: true, long: true }));
    expect(html.match(/<span>([^<]*)<\/span>/g)).toEqual(['<span>Transcribing</span>', '<span>Polishing with GPT-5 mini</span>', '<span>Pasting</span>']);
    expect(html).toMatch(/class="flow-step now" aria-current="step">.*Polishing with/);
    const regular = renderToStaticMarkup(createElement(FlowSteps, { flow: 'transcribing', kind: 'regular', textModel: null, deliver: true }));
    expect(regular.match(/<span>([^<]*)<\/span>/g)).toEqual(['<span>Transcribe</span>', '<span>Paste</span>']);
  });
});

describe('pickers', () => {
  const providers = [
    { id: 'local', name: 'On this PC', models: ['whisper-small'], configured: true, available: true },
    { id: 'grok', name: 'Grok', models: ['grok-voice-transcribe-2.0'], configured: true, available: false },
    { id: 'openai', name: 'OpenAI', models: ['gpt-transcribe'], configured: true, available: false },
    { id: 'gemini', name: 'Gemini', models: ['gemini-3.8-flash'], configured: false, available: false },
  ];

  it('offers the current model, the loaded local one and each configured cloud one that speaks the language', () => {
    const hebrew = modelCandidates({ provider: 'openai', model: 'gpt-transcribe' }, 'he', true, providers);
    expect(hebrew.map((c) => [c.selection.model, c.detail])).toEqual([
      ['gpt-transcribe', 'Cloud'],
      ['whisper-small', 'on this PC · loaded'],
    ]);
    const local = modelCandidates({ provider: 'local', model: 'whisper-small' }, 'en', false, providers);
    expect(local.map((c) => [c.selection.model, c.detail])).toEqual([
      ['whisper-small', 'on this PC · not ready'],
      ['grok-voice-transcribe-2.0', 'Cloud · Grok · key not checked yet'],
      ['gpt-transcribe', 'Cloud · OpenAI · key not checked yet'],
    ]);
  });

  it('describes modes by kind and text model', () => {
    const base: ModeProfile = { id: 'm', name: 'M', kind: 'regular' };
    expect(modeDescription(base)).toBe('Your words, with your dictionary’s fixes');
    expect(modeDescription({ ...base, kind: 'super', text_model: { provider: 'openai', model: 'gpt-5-mini' } })).toBe('Punctuation and flow by GPT-5 mini');
    expect(modeDescription({ ...base, kind: 'command' })).toBe('Speak an instruction for the selected text');
  });
});

describe('transcript versions', () => {
  const job = (raw: string, cleaned?: string): Job => ({
    id: 'j',
    request: { recording_id: 'r', idempotency_key: 'k', options: {} },
    created_at_ms: 1,
    updated_at_ms: 1,
    status: { state: 'succeeded', result: { transcript: { raw_text: raw }, ...(cleaned ? { cleanup: { state: 'succeeded', cleaned_text: cleaned } } : {}) } },
  });
  const mode = (kind: 'regular' | 'super', text: string, originalUsed = false): LiveProcessingResult => ({
    status: 'succeeded',
    attempt: { state: { state: 'succeeded', text }, profile: { id: 'p', name: 'P', kind }, diagnostics: { original_used: originalUsed } },
  });
  const labels = (v: { id: string; label: string }[]) => v.map((x) => `${x.id}:${x.label}`);

  it('shows one version when a regular mode changed nothing, and never two Corrected', () => {
    expect(labels(transcriptVersions(job('hello'), mode('regular', 'hello'), 'hello'))).toEqual(['raw:As spoken']);
    expect(labels(transcriptVersions(job('hello'), mode('regular', 'Hello.'), 'Hello!'))).toEqual(['result:Corrected', 'raw:As spoken']);
  });

  it('labels a fallen-back polish Original and adds corrected and cleaned texts', () => {
    expect(labels(transcriptVersions(job('hi'), mode('super', 'hi', true), ''))).toEqual(['result:Original', 'raw:As spoken']);
    expect(labels(transcriptVersions(job('hi', 'Hi.'), null, 'Hi!'))).toEqual(['raw:As spoken', 'corrected:Corrected', 'cleaned:Cleaned']);
  });

  it('polishes with the named, the current, the active or the first super profile', () => {
    const modes = {
      active: 'r',
      profiles: [
        { id: 'r', name: 'R', kind: 'regular' as const },
        { id: 's1', name: 'S1', kind: 'super' as const },
        { id: 's2', name: 'S2', kind: 'super' as const },
      ],
    };
    expect(pickPolishProfile(modes, 's2', undefined)?.id).toBe('s2');
    expect(pickPolishProfile(modes, 'gone', { id: 's2', name: 'S2', kind: 'super' })?.id).toBe('s2');
    expect(pickPolishProfile({ ...modes, active: 's2' }, null, undefined)?.id).toBe('s2');
    expect(pickPolishProfile(modes, null, undefined)?.id).toBe('s1');
    expect(pickPolishProfile({ active: 'r', profiles: [modes.profiles[0]] }, null, undefined)).toBeUndefined();
    expect([seconds(2340), seconds(12_340)]).toEqual(['2.34', '12.3']);
  });
});

describe('panel state legend', () => {
  it('is shown only inside the shell once preferences have loaded', () => {
    expect(renderToStaticMarkup(createElement(PanelStateLegend, { inShell: false, preferencesLoaded: true }))).toBe('');
    expect(renderToStaticMarkup(createElement(PanelStateLegend, { inShell: true, preferencesLoaded: false }))).toBe('');
    const html = renderToStaticMarkup(createElement(PanelStateLegend, { inShell: true, preferencesLoaded: true }));
    expect(html.match(/<strong>([^<]*)<\/strong>/g)).toEqual(
      ['Opening', 'Listening', 'Working', 'Pasted', 'Saved', 'Failed', 'One more'].map((l) => `<strong>${l}</strong>`),
    );
    expect(html).toContain('aria-hidden="true"');
  });
});
