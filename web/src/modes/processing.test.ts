import { expect, test } from 'vitest';
import type { ModeProfile } from '../replies';
import { canProcess, emptyContext, modelAttemptLine, nextRequest, processingLine, withAttempt, type ProcessingAttempt } from './processing';

const command: ModeProfile = { id: 'command', name: 'Command', kind: 'command', revision: 4, text_model: { provider: 'openai', model: 'gpt-5-mini' } };

test('an unanswered request is sent again unchanged, and a new one copies the context', () => {
  const context = { ...emptyContext(), selected_text: 'Dear Dana' };
  const first = nextRequest(null, command, context, () => 'op-1');
  expect(first).toEqual({
    operation_id: 'op-1',
    profile_id: 'command',
    profile_revision: 4,
    context: { application: '', selected_text: 'Dear Dana', clipboard: '' },
  });
  context.selected_text = 'changed';
  expect(first.context.selected_text).toBe('Dear Dana');
  expect(nextRequest(first, command, context, () => 'op-2')).toBe(first);
});

test.each([
  ['a command without selected text', command, '', false],
  ['a command with selected text', command, 'text', true],
  ['a regular profile without a text model', { id: 'regular', name: 'Regular', kind: 'regular', text_model: null }, '', true],
  ['a super profile without a text model', { id: 'super', name: 'Super', kind: 'super', text_model: null }, '', false],
])('%s can run: %s', (_, profile, selected, ok) => {
  expect(canProcess(profile as ModeProfile, { ...emptyContext(), selected_text: selected })).toBe(ok);
});

test('an attempt that fell back names both models, and each model attempt its role and time', () => {
  const attempt: ProcessingAttempt = {
    id: 'a1',
    created_at_ms: 0,
    state: { state: 'succeeded', text: 'Done.' },
    profile: {
      name: 'Email',
      revision: 2,
      text_model: { provider: 'openai', model: 'gpt-5-mini' },
      fallback_model: { provider: 'openrouter', model: 'acme/writer' },
    },
    prompt_version: 3,
    diagnostics: {
      processing_ms: 2345,
      reused_draft: true,
      prepared_at_release: false,
      fallback_used: true,
      served_by: 'Groq',
      model_attempts: [
        { role: 'primary', selection: { provider: 'openai', model: 'gpt-5-mini' }, state: 'timed_out', error: 'provider_timeout', elapsed_ms: 1000 },
        { role: 'fallback', selection: { provider: 'openrouter', model: 'acme/writer' }, state: 'succeeded', elapsed_ms: 1350 },
      ],
    },
  };
  expect(processingLine(attempt)).toBe('Processing: 2.35 s · prepared during speech. Prompt version 3; acme/writer (fallback for gpt-5-mini) via Groq');
  expect(attempt.diagnostics!.model_attempts!.map(modelAttemptLine)).toEqual([
    'primary: gpt-5-mini · timed_out (provider timeout) · 1.00 s',
    'fallback: acme/writer · succeeded · 1.35 s',
  ]);
  expect(processingLine({ ...attempt, diagnostics: { original_used: true } })).toBe(
    'Processing: 0.00 s. Prompt version 3; Original used after polishing failed or timed out',
  );
  expect(processingLine({ ...attempt, profile: { name: 'X' }, diagnostics: undefined })).toBe('Prompt version 3; no text model');
  expect(withAttempt([attempt], { ...attempt, state: { state: 'pending' } })).toHaveLength(1);
  expect(withAttempt([attempt], { ...attempt, id: 'a2' }).map((a) => a.id)).toEqual(['a1', 'a2']);
});
