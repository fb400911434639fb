import { describe, expect, it } from 'vitest';
import { cleanupTask, transcriptPage, transcriptRecord, transcriptStatus, transcriptText } from '../replies';
import {
  copyItemsText,
  signedOutText,
  applyAccountEvent,
  applySnapshotReply,
  copyLegend,
  deviceNumbers,
  expiredText,
  historyDetail,
  initialAccount,
  mergeRecords,
  recordMeta,
  recordTitle,
  signInCode,
  signInTexts,
  taskNotice,
  terminalStates,
} from './account';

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
    [
      { outcome: 'error', error: 'timed_out' },
      { tone: 'alert', text: 'Google did not return to Velloran Dictate within three minutes. Try again.' },
    ],
    [
      { outcome: 'error', error: 'something new' },
      { tone: 'alert', text: signInTexts.unavailable },
    ],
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

describe('clean-up tasks', () => {
  const task = (state: string, action: object = { kind: 'delete_cloud', categories: ['settings'], everywhere: false }, error?: string) =>
    cleanupTask({ operationId: '1b4e28ba-2fa1-41d2-883f-0016d3cca427', action, state, ...(error ? { error } : {}) });
  it.each([
    [task('reauthenticating'), 'info', 'Confirm it is you in the Google tab that opened. Dictation keeps working meanwhile.'],
    [task('sending'), 'info', 'Sending the request…'],
    [task('running'), 'info', 'Deleting from the cloud. This can take a few minutes; you can keep dictating.'],
    [
      task('failed_retryable'),
      'alert',
      'Deletion stopped partway. The service retries it automatically, and nothing is uploaded again meanwhile. You can also retry now.',
    ],
    [task('failed', undefined, 'rate_limited'), 'alert', 'Too many requests. Wait a minute and try again.'],
    [task('failed'), 'alert', 'The account service is unavailable right now. Try again later.'],
    [
      task('completed', { kind: 'revoke_sessions' }),
      'info',
      'Signed out on every device. This computer is signed out now; other devices lose access when their sign-in next refreshes, within an hour.',
    ],
    [task('completed', { kind: 'delete_account' }), 'info', 'Your Velloran Dictate account and its cloud data are deleted. Your Google account is unchanged.'],
    [
      task('completed', { kind: 'delete_cloud', categories: ['settings'], everywhere: true }),
      'info',
      'Cloud data deleted and sync turned off. Other devices remove their synced copies when they next connect.',
    ],
    [task('completed'), 'info', 'Cloud data deleted and sync turned off. Copies on your devices were kept.'],
  ])('%j', (t, tone, text) => expect(taskNotice(t)).toEqual({ tone, text }));

  it('ends busy at the three terminal states', () => {
    expect(['failed_retryable', 'failed', 'completed'].every((s) => terminalStates.has(s))).toBe(true);
    expect(['reauthenticating', 'sending', 'pending', 'running'].some((s) => terminalStates.has(s))).toBe(false);
  });
});

describe('transcript history', () => {
  const status = (over: object) =>
    transcriptStatus({ joined: true, pending: 0, copies: 0, last_success_ms: null, error: null, not_synced: 0, parked: 0, ...over });
  it.each([
    [{}, ''],
    [{ not_synced: 2 }, ' 2 attempts exceed the sync text limits or use an unsupported model identifier; their saved text stays local.'],
    [{ pending: 3 }, ' 3 text changes waiting to upload.'],
    [{ parked: 1 }, ' 1 text change was refused by your account and kept on this PC.'],
    [{ parked: 2, pending: 1 }, ' 1 text changes waiting to upload. 2 text changes were refused by your account and kept on this PC.'],
    [{ set_aside: 1 }, ' 1 unreadable history item was kept aside on this PC; the rest of the history is unchanged.'],
    [{ set_aside: 3 }, ' 3 unreadable history items were kept aside on this PC; the rest of the history is unchanged.'],
  ])('the status %j adds %j', (over, more) => expect(historyDetail(status(over))).toBe(historyDetail(null) + more));

  it('names each kind of record and its family', () => {
    const rec = (kind: string, extra: object = {}) =>
      transcriptRecord({ id: 'r1', category: 'transcripts', origin_device_id: 'dev-1', content: { state: 'live', data: { kind, text: 'Hi', ...extra } } });
    expect(['original', 'edited', 'corrected', 'cleaned'].map((k) => recordTitle(transcriptText(rec(k))!))).toEqual([
      'Original attempt · text only — no audio',
      'Edited version · text only — no audio',
      'Dictionary result · text only — no audio',
      'Cleaned result · text only — no audio',
    ]);
    // No id reaches the screen: devices are numbered, versions say what they were made from.
    const version = (parent: string) => transcriptText(rec('edited', { created_at_ms: 0, original_record_id: 'o1', parent_record_id: parent }))!;
    expect(recordMeta(version('p1'), 2)).toBe(`${new Date(0).toLocaleString()} · Source device: device 2 · Made from another version`);
    expect(recordMeta(version('o1'), 1)).toBe(`${new Date(0).toLocaleString()} · Source device: device 1 · Made from the original attempt`);
    expect([...deviceNumbers([rec('original'), { ...rec('original'), origin_device_id: 'dev-2' }, rec('edited')]).values()]).toEqual([1, 2]);
    // Deleted records and other categories are not shown.
    expect(transcriptText({ ...rec('original'), content: { state: 'deleted' } })).toBeUndefined();
    expect(transcriptText({ ...rec('original'), category: 'settings' })).toBeUndefined();
  });

  it('reads a page around the records that do not read', () => {
    const good = { id: 'r1', category: 'transcripts', origin_device_id: 'd', content: { state: 'live', data: { kind: 'original', text: 'Hi' } } };
    const page = transcriptPage({ records: [5, 'x', { id: 'r2' }, good], next: null });
    expect(page.records.map((r) => r.id)).toEqual(['r1']);
    expect(() => transcriptPage({ records: 5, next: null })).toThrow();
  });

  it('appends a further page, a known record taking the newer value', () => {
    const r = (id: string, text: string) =>
      transcriptRecord({ id, category: 'transcripts', origin_device_id: 'd', content: { state: 'live', data: { kind: 'original', text } } });
    const shown = [r('a', '1'), r('b', '1')];
    expect(mergeRecords(shown, [r('b', '2'), r('c', '1')], false).map((x) => [x.id, transcriptText(x)!.text])).toEqual([
      ['a', '1'],
      ['b', '2'],
      ['c', '1'],
    ]);
    expect(mergeRecords(shown, [r('c', '1')], true).map((x) => x.id)).toEqual(['c']);
  });

  it('lists the records newest first, whatever order their ids and pages come in', () => {
    const at = (hms: string) => Date.parse(`2026-12-27T${hms}Z`);
    const original = (id: string, time: string) =>
      transcriptRecord({
        id,
        category: 'transcripts',
        origin_device_id: 'd',
        content: { state: 'live', data: { kind: 'original', text: id, recorded_at_ms: at(time) } },
      });
    const version = (id: string, time: string) =>
      transcriptRecord({
        id,
        category: 'transcripts',
        origin_device_id: 'd',
        content: { state: 'live', data: { kind: 'edited', text: id, created_at_ms: at(time), original_record_id: 'a', parent_record_id: 'a' } },
      });
    const first = mergeRecords([], [original('a', '10:26:19'), original('b', '10:31:24'), original('c', '10:30:16'), original('d', '10:26:46')], true);
    expect(first.map((r) => r.id)).toEqual(['b', 'c', 'd', 'a']);
    // A further page's records take their place by time; a version by when it was saved.
    expect(mergeRecords(first, [version('e', '10:27:00'), original('f', '10:35:00')], false).map((r) => r.id)).toEqual(['f', 'b', 'c', 'e', 'd', 'a']);
  });

  it('names the local copies in the leaving dialogs', () => {
    expect(copyLegend(0)).toBe("This account's synced copies on this PC");
    expect(copyLegend(1)).toBe('This account has 1 synced item on this PC');
    expect(copyLegend(3)).toBe('This account has 3 synced items on this PC');
    // The count alone does not say what the items are.
    expect(copyItemsText(0)).toBeNull();
    expect(copyItemsText(1)).toBe('It is 1 transcript text from this account’s history. Settings and dictionary on this PC stay as they are.');
    expect(copyItemsText(5)).toBe('They are 5 transcript texts from this account’s history. Settings and dictionary on this PC stay as they are.');
  });

  it.each([
    [undefined, 0, 'Signed out. Recordings, transcripts, settings, dictionary and provider keys stay on this PC.'],
    ['leave', 5, 'Signed out. This account’s 5 transcript texts stay on this PC, unused until it signs in again.'],
    ['leave', 1, 'Signed out. This account’s 1 transcript text stays on this PC, unused until it signs in again.'],
    ['keep', 5, 'Signed out. This account’s 5 transcript texts were copied into this PC’s own history.'],
    ['remove', 1, 'Signed out. This account’s 1 transcript text was removed from this PC; nothing in the cloud changed.'],
  ] as const)('confirms a sign-out with choice %s of %d items', (choice, items, text) => {
    expect(signedOutText(choice, items)).toBe(text);
  });
});
