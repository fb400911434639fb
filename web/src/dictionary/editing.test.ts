import { expect, test } from 'vitest';
import { editingReducer, noEditing, type Deletion } from './editing';

const word = { tab: 'words' as const, entry: { text: 'Quorin', enabled: true } };
const deletion = (row: number): Deletion => ({ row, tab: 'words', index: 0, entry: word, label: 'Quorin' });

test('deleting the row being edited ends its editing, deleting another keeps it; a conflict closes what was being typed', () => {
  const editing = editingReducer({ ...noEditing, adding: true }, { type: 'edit', tab: 'words', row: 3, before: word });
  expect(editingReducer(editing, { type: 'deleted', deletion: deletion(3) })).toMatchObject({ editing: null, deletion: deletion(3) });
  expect(editingReducer(editing, { type: 'deleted', deletion: deletion(4) }).editing?.row).toBe(3);
  expect(editingReducer({ ...editing, reviewing: true }, { type: 'conflict' })).toMatchObject({ editing: null, adding: false, reviewing: true });
});
