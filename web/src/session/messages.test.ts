import { describe, expect, it } from 'vitest';
import valid from '../../../tests/corpus/session/valid.json';
import invalid from '../../../tests/corpus/session/invalid.json';
import transitions from '../../../tests/corpus/session/transitions.json';
import { canTransition, sessionStates, validateSessionMessage, type SessionState } from './messages';

type Case = { name: string; message?: unknown; text?: string; error?: string };
const textOf = (c: Case) => c.text ?? JSON.stringify(c.message);

describe('session messages', () => {
  it.each((valid.cases as Case[]).map((c) => [c.name, c] as const))('accepts %s', (_, c) => {
    const text = textOf(c);
    expect(validateSessionMessage(text)).toEqual(JSON.parse(text));
  });

  it.each((invalid.cases as Case[]).map((c) => [c.name, c] as const))('refuses %s', (_, c) => {
    expect(() => validateSessionMessage(textOf(c))).toThrow(new Error(c.error));
  });

  it('passes the JSON reader’s own error for text that is not JSON', () => {
    expect(() => validateSessionMessage('{"version":')).toThrow(SyntaxError);
  });

  it('follows the transition table, always allowing a move to the same state', () => {
    const allowed = transitions.allowed as Record<SessionState, SessionState[]>;
    for (const from of sessionStates)
      for (const to of sessionStates) expect(canTransition(from, to), `${from} → ${to}`).toBe(from === to || allowed[from].includes(to));
    expect(canTransition('capturing', 'canceled')).toBe(false);
  });
});
