import { describe, expect, it } from 'vitest';
import type { UpdateStatus } from '../replies';
import { noticeGroups, updateCard } from './updates';

const status = (over: Partial<UpdateStatus>): UpdateStatus => ({
  installed: '0.36.0',
  available: null,
  notes: null,
  stage: 'unchecked',
  downloaded: 0,
  total: null,
  checked_at: null,
  error: null,
  ...over,
});

describe('update card', () => {
  it('reads "Not checked yet" before any status', () => {
    const card = updateCard(null, '', false);
    expect(card.state.text).toBe('Not checked yet');
    expect(card.versionLine).toBe('Installed Checking… · no successful check yet');
  });

  it('names each stage', () => {
    const cases: [Partial<UpdateStatus>, string, string][] = [
      [{ stage: 'current' }, '', 'Velloran Dictate is up to date'],
      [{ stage: 'available', available: '0.37.0' }, '', 'Version 0.37.0 is available'],
      [{ stage: 'downloading', available: '0.37.0' }, '', 'Downloading 0.37.0'],
      [{ stage: 'downloading' }, '', 'Downloading'],
      [{ stage: 'ready', available: '0.37.0' }, '', 'Ready to install'],
      [{ stage: 'installing' }, '', 'Preparing to update and restart'],
      [{ stage: 'error', error: 'The update server returned invalid release data. Try again later.' }, '', 'Could not check for updates'],
      [{ stage: 'available', available: '0.37.0', error: 'Update download canceled.' }, '', 'Update failed'],
      [{ stage: 'ready' }, 'An update operation is already running.', 'Update failed'],
    ];
    for (const [over, error, text] of cases) expect(updateCard(status(over), error, false).state.text).toBe(text);
  });

  it.each([
    [{ stage: 'error', error: 'Missing update endpoint.' }, ''],
    [{ stage: 'unchecked' }, 'Missing updater trust key.'],
  ])('says calmly that a build without an update source does not check (%o, %s)', (over, error) => {
    const card = updateCard(status(over), error, false);
    expect(card.state.text).toBe('This build does not check for updates. New versions come from where you installed it.');
    expect([card.problem, card.actions]).toEqual(['', []]);
  });

  it('shows download progress in whole megabytes', () => {
    const half = updateCard(status({ stage: 'downloading', downloaded: 52_428_800, total: 104_857_600 }), '', false);
    expect(half.progress).toEqual({ percent: 50, text: '50 MB of 100 MB downloaded' });
    const unknown = updateCard(status({ stage: 'downloading', downloaded: 52_428_800 }), '', false);
    expect(unknown.progress).toEqual({ percent: 35, text: '50 MB downloaded' });
  });

  it('offers the actions of each stage', () => {
    const labels = (over: Partial<UpdateStatus>) => updateCard(status(over), '', false).actions.map((a) => `${a.label}${a.enabled ? '' : ' (disabled)'}`);
    expect(labels({ stage: 'ready', available: '0.37.0' })).toEqual(['Check for updates (disabled)', 'Discard download', 'Update and restart']);
    expect(labels({ stage: 'available', available: '0.37.0' })).toEqual(['Check for updates', 'Download 0.37.0']);
    expect(labels({ stage: 'downloading', available: '0.37.0' })).toEqual(['Check for updates (disabled)', 'Cancel download', 'Download 0.37.0 (disabled)']);
  });
});

describe('licence groups', () => {
  it('lists the named groups first and others in first-seen order', () => {
    const n = (group: string) => ({ group });
    const groups = noticeGroups([n('Zeta'), n('Application'), n('Alpha'), n('Models'), n('Zeta')]).map(([g, l]) => `${g}:${l.length}`);
    expect(groups).toEqual(['Models:1', 'Application:1', 'Zeta:2', 'Alpha:1']);
  });
});
