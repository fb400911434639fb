import { describe, expect, it } from 'vitest';
import { applyAccountEvent, applySnapshotReply, expiredText, initialAccount, signInCode, signInTexts } from './account';

const snapshot = (state: string, generation = 1) => ({ state, availability: 'ready', generation, reauthenticating: false });
const event = (sequence: number, type: string, more: object = {}) => ({ version: 1, sequence, generation: 1, type, ...more });

describe('the account model', () => {
  it('applies events in sequence order and lets a snapshot event win over an older reply', () => {
    let m = applyAccountEvent(initialAccount, event(2, 'auth_snapshot', { snapshot: snapshot('signed_in') }));
    expect(m.snapshot?.state).toBe('signed_in');
    // The reply of account_snapshot, taken before the event, is older than it.
    m = applySnapshotReply(m, snapshot('guest') as never);
    expect(m.snapshot?.state).toBe('signed_in');
    // An event at or below the last sequence is ignored; events may arrive as JSON text.
    expect(applyAccountEvent(m, event(2, 'auth_snapshot', { snapshot: snapshot('guest') }))).toBe(m);
    m = applyAccountEvent(m, JSON.stringify(event(3, 'session_invalidated', { reason: 'reauth_required' })));
    expect(m.notice).toEqual({ tone: 'alert', text: expiredText });
    expect(m.lastSequence).toBe(3);
  });

  it.each([
    [{ outcome: 'success' }, null],
    [{ outcome: 'cancelled' }, { tone: 'info', text: signInTexts.cancelled }],
    [{ outcome: 'error', error: 'timed_out' }, { tone: 'alert', text: 'Google did not return to Velloran Dictate within three minutes. Try again.' }],
    [{ outcome: 'error', error: 'something new' }, { tone: 'alert', text: signInTexts.unavailable }],
  ])('a finished sign-in %j shows %j', (finish, notice) => {
    const m = applyAccountEvent({ ...initialAccount, notice: { tone: 'info', text: 'old' } }, event(1, 'sign_in_finished', { attemptId: 'x', ...finish }));
    expect(m.notice).toEqual(notice);
  });

  it('reads any failure outside the eight codes as unavailable', () => {
    expect(signInCode('not_configured')).toBe('not_configured');
    expect(signInCode(new Error('offline'))).toBe('offline');
    expect(signInCode('Sign-in is not available.')).toBe('unavailable');
  });
});
