// The small JSON messages the page and the shell exchange about a dictation, version 1. Every
// message the page sends or receives passes `validateSessionMessage`; nothing is ever repaired.
import { isIdentifier } from '../decode';

export const sessionStates = ['idle', 'requesting', 'capturing', 'saving', 'saved', 'queued', 'transcribing', 'success', 'canceled', 'error'] as const;
export type SessionState = (typeof sessionStates)[number];

// From the dictation's stop until its text comes.
const stoppedStates: readonly string[] = ['saving', 'saved', 'queued', 'transcribing'];
export const afterTheStop = (state: string | undefined) => state !== undefined && stoppedStates.includes(state);

export type SessionProgress = 'waiting_for_capacity' | 'retrying_1' | 'retrying_2' | 'processing_text';
export type SessionAction = 'start' | 'stop' | 'cancel' | 'retry' | 'snapshot';
export type AckOutcome = 'accepted' | 'duplicate' | 'rejected';

export interface SessionCommand {
  version: 1;
  kind: 'command';
  epoch: string;
  command_id: string;
  action: SessionAction;
  session_id: string | null;
}

export interface SessionSnapshot {
  version: 1;
  kind: 'snapshot';
  epoch: string;
  revision: number;
  session_id: string | null;
  job_id: string | null;
  state: SessionState;
  audio_saved: boolean;
  error_code: string | null;
  progress?: SessionProgress | null;
}

export interface SessionLevel {
  version: 1;
  kind: 'level';
  epoch: string;
  revision: number;
  session_id: string;
  sequence: number;
  rms: number;
  peak: number;
}

export interface SessionAck {
  version: 1;
  kind: 'ack';
  epoch: string;
  command_id: string;
  outcome: AckOutcome;
  error_code: string | null;
}

export type SessionMessage = SessionCommand | SessionSnapshot | SessionLevel | SessionAck;

export const maxMessageBytes = 4096;

const codePattern = /^[a-z][a-z0-9_]{0,63}$/;

export function isCode(value: unknown): value is string {
  return typeof value === 'string' && codePattern.test(value);
}

function isCounter(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

function isLevelValue(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

const keySets: Record<SessionMessage['kind'], readonly string[]> = {
  command: ['version', 'kind', 'epoch', 'command_id', 'action', 'session_id'],
  snapshot: ['version', 'kind', 'epoch', 'revision', 'session_id', 'job_id', 'state', 'audio_saved', 'error_code'],
  level: ['version', 'kind', 'epoch', 'revision', 'session_id', 'sequence', 'rms', 'peak'],
  ack: ['version', 'kind', 'epoch', 'command_id', 'outcome', 'error_code'],
};

function hasExactKeys(message: Record<string, unknown>, expected: readonly string[]): boolean {
  const keys = Object.keys(message);
  return keys.length === expected.length && expected.every((key) => Object.hasOwn(message, key));
}

const actions: readonly unknown[] = ['start', 'stop', 'cancel', 'retry', 'snapshot'];
const progresses: readonly unknown[] = ['waiting_for_capacity', 'retrying_1', 'retrying_2', 'processing_text'];
const outcomes: readonly unknown[] = ['accepted', 'duplicate', 'rejected'];

function validCommand(m: Record<string, unknown>): boolean {
  if (!isIdentifier(m.command_id) || !actions.includes(m.action)) return false;
  return m.action === 'snapshot' ? m.session_id === null : isIdentifier(m.session_id);
}

function validSnapshot(m: Record<string, unknown>): boolean {
  const state = m.state as SessionState;
  if (!isCounter(m.revision) || !sessionStates.includes(state) || typeof m.audio_saved !== 'boolean') return false;
  if (m.session_id !== null && !isIdentifier(m.session_id)) return false;
  if (m.job_id !== null && !isIdentifier(m.job_id)) return false;
  if (m.error_code !== null && !isCode(m.error_code)) return false;
  if (state === 'idle') {
    if (m.session_id !== null || m.job_id !== null || m.audio_saved) return false;
  } else if (m.session_id === null) {
    return false;
  }
  if ((state === 'queued' || state === 'transcribing' || state === 'success') && (m.job_id === null || !m.audio_saved)) return false;
  if (state === 'saved' && !m.audio_saved) return false;
  if ((state === 'error') !== (m.error_code !== null)) return false;
  if (Object.hasOwn(m, 'progress') && m.progress !== null) {
    if (!progresses.includes(m.progress)) return false;
    if (state !== 'queued' && state !== 'transcribing') return false;
  }
  return true;
}

function validLevel(m: Record<string, unknown>): boolean {
  if (!isCounter(m.revision) || !isIdentifier(m.session_id) || !isCounter(m.sequence)) return false;
  if (!isLevelValue(m.rms) || !isLevelValue(m.peak)) return false;
  return m.rms >= 0 && m.rms <= m.peak && m.peak <= 1;
}

function validAck(m: Record<string, unknown>): boolean {
  if (!isIdentifier(m.command_id) || !outcomes.includes(m.outcome)) return false;
  return m.outcome === 'rejected' ? isCode(m.error_code) : m.error_code === null;
}

const validators: Record<SessionMessage['kind'], (m: Record<string, unknown>) => boolean> = {
  command: validCommand,
  snapshot: validSnapshot,
  level: validLevel,
  ack: validAck,
};

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

// Parses and checks one message; fails with "message_too_large" or "invalid_message", or with the
// JSON reader's own error for text that is not JSON.
export function validateSessionMessage(text: string): SessionMessage {
  if (utf8Length(text) > maxMessageBytes) throw new Error('message_too_large');
  const value: unknown = JSON.parse(text);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error('invalid_message');
  const m = value as Record<string, unknown>;
  if (m.version !== 1 || !isIdentifier(m.epoch)) throw new Error('invalid_message');
  const kind = m.kind as SessionMessage['kind'];
  if (typeof kind !== 'string' || !Object.hasOwn(keySets, kind)) throw new Error('invalid_message');
  const expected = Object.hasOwn(m, 'progress') && kind === 'snapshot' ? [...keySets[kind], 'progress'] : keySets[kind];
  if (!hasExactKeys(m, expected) || !validators[kind](m)) throw new Error('invalid_message');
  return value as SessionMessage;
}

const transitions: Record<SessionState, readonly SessionState[]> = {
  idle: ['requesting'],
  requesting: ['capturing', 'canceled', 'error'],
  capturing: ['saving', 'error'],
  saving: ['saved', 'canceled', 'error'],
  saved: ['queued', 'error', 'requesting'],
  queued: ['transcribing', 'success', 'error', 'canceled'],
  transcribing: ['queued', 'success', 'error', 'canceled'],
  success: ['queued', 'requesting'],
  canceled: ['queued', 'requesting'],
  error: ['queued', 'requesting'],
};

export function canTransition(from: SessionState, to: SessionState): boolean {
  return from === to || transitions[from].includes(to);
}

export function isSettledState(state: SessionState): boolean {
  return state === 'idle' || state === 'saved' || state === 'success' || state === 'canceled' || state === 'error';
}

export function newIdentifier(): string {
  return crypto.randomUUID();
}
