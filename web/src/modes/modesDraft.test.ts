import { expect, test } from 'vitest';
import type { ModeSettings } from '../replies';
import { draftReducer, initialDraft, type DraftAction, type DraftState } from './modesDraft';

const profile = (id: string, name: string) => ({
  id,
  name,
  kind: 'super' as const,
  text_model: null,
  instructions: '',
  context: { selected_text: false, application: false, clipboard: false },
});
const settings = (...ids: string[]): ModeSettings => ({ active: ids[0], profiles: ids.map((id) => profile(id, id.toUpperCase())) });
const run = (...actions: DraftAction[]): DraftState => actions.reduce(draftReducer, initialDraft);

test('a selection whose profile a save or a discard takes away moves to the default mode', () => {
  const edited = run({ type: 'loaded', settings: settings('a') }, { type: 'duplicated', id: 'b' });
  expect(edited.selected).toBe('b');
  const saved = draftReducer(edited, { type: 'saved', answer: settings('a') });
  expect(saved).toMatchObject({ selected: 'a', notice: 'Saved. A is your default recording mode.' });
  expect(draftReducer(edited, { type: 'discarded' })).toMatchObject({ selected: 'a', notice: 'Changes discarded.' });
  expect(draftReducer(draftReducer(edited, { type: 'saved', answer: settings('a', 'b') }), { type: 'discarded' }).selected).toBe('b');
});

test('a refused import keeps the draft and says why; nothing duplicates past the limit', () => {
  const loaded = run({ type: 'loaded', settings: settings(...Array.from({ length: 100 }, (_, i) => `p${i}`)) });
  const refused = draftReducer({ ...loaded, notice: 'x' }, { type: 'imported', outcome: 'No.' });
  expect(refused).toMatchObject({ draft: loaded.draft, error: 'No.', notice: '' });
  expect(draftReducer(loaded, { type: 'duplicated', id: 'new' })).toBe(loaded);
});
