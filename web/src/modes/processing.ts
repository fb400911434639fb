// A saved transcript run through a chosen mode: the request that a retry sends again unchanged,
// and the lines that say how an attempt was made.
import type { ModelAttempt, ModeProfile, ProcessingAttempt } from '../replies';

export interface ContextFields {
  application: string;
  selected_text: string;
  clipboard: string;
}

export interface ProcessingRequest {
  operation_id: string;
  profile_id: string;
  profile_revision: number;
  context: ContextFields;
}

export type { ModelAttempt, ProcessingAttempt } from '../replies';

export const emptyContext = (): ContextFields => ({ application: '', selected_text: '', clipboard: '' });

// The request to send: the one still unanswered, so the service recognises a retry, else a new one.
export function nextRequest(
  pending: ProcessingRequest | null,
  profile: ModeProfile,
  context: ContextFields,
  newId: () => string = () => crypto.randomUUID(),
): ProcessingRequest {
  return pending ?? { operation_id: newId(), profile_id: profile.id, profile_revision: profile.revision ?? 1, context: { ...context } };
}

export function withAttempt(list: ProcessingAttempt[], attempt: ProcessingAttempt): ProcessingAttempt[] {
  return list.some((a) => a.id === attempt.id) ? list.map((a) => (a.id === attempt.id ? attempt : a)) : [...list, attempt];
}

export const anyPending = (list: ProcessingAttempt[]) => list.some((a) => a.state.state === 'pending');

export function canProcess(profile: ModeProfile | undefined, context: ContextFields): boolean {
  if (!profile) return false;
  if (profile.kind !== 'regular' && !profile.text_model) return false;
  return !(profile.kind === 'command' && context.selected_text.trim() === '');
}

export function profileLine(profile: ModeProfile): string {
  if (profile.kind === 'regular') return 'Apply vocabulary and snippets without an AI text request.';
  if (!profile.text_model) return 'Choose a text model in Settings → Modes first.';
  return `${profile.text_model.model} · ${profile.text_model.provider === 'local' ? 'local' : 'cloud'} text processing`;
}

const twoDecimals = (ms: number) => (ms / 1000).toFixed(2);

// "Processing: … s · prepared … . Prompt version n; model via host".
export function processingLine(a: ProcessingAttempt): string {
  const d = a.diagnostics;
  let line = '';
  if (d) {
    line += `Processing: ${twoDecimals(d.processing_ms ?? 0)} s`;
    if (d.reused_draft) line += d.prepared_at_release ? ' · prepared at release' : ' · prepared during speech';
    line += '. ';
  }
  const primary = a.profile.text_model?.model;
  let used: string;
  if (d?.original_used) used = 'Original used after polishing failed or timed out';
  else if (d?.fallback_used) used = `${a.profile.fallback_model?.model ?? 'fallback model'} (fallback for ${primary ?? 'no text model'})`;
  else used = primary ?? 'no text model';
  line += `Prompt version ${a.prompt_version ?? 1}; ${used}`;
  if (d?.served_by) line += ` via ${d.served_by}`;
  return line;
}

export function modelAttemptLine(m: ModelAttempt): string {
  return `${m.role}: ${m.selection?.model ?? ''} · ${m.state}${m.error ? ` (${m.error.replace(/_/g, ' ')})` : ''}${m.elapsed_ms !== undefined ? ` · ${twoDecimals(m.elapsed_ms)} s` : ''}`;
}
