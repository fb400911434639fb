// What the user has open on the dictionary page: a row being edited, the add or review dialog, a
// snippet being edited, and the delete that can still be undone.
import type { SubTab, TabEntry } from './entries';

export interface Deletion {
  row: number;
  tab: SubTab;
  index: number;
  entry: TabEntry;
  label: string;
}

export interface EditingState {
  // The row being edited, with its last entry that had no problem.
  editing: { tab: SubTab; row: number; before: TabEntry } | null;
  adding: boolean;
  reviewing: boolean;
  snippetEditing: boolean;
  deletion: Deletion | null;
}

export type EditingAction =
  | { type: 'edit'; tab: SubTab; row: number; before: TabEntry }
  | { type: 'edit finished' }
  | { type: 'adding'; open: boolean }
  | { type: 'reviewing'; open: boolean }
  | { type: 'snippet editing'; on: boolean }
  | { type: 'deleted'; deletion: Deletion }
  | { type: 'deletion over' }
  // A save met a newer dictionary: what was being typed is dropped with the draft.
  | { type: 'conflict' };

export const noEditing: EditingState = { editing: null, adding: false, reviewing: false, snippetEditing: false, deletion: null };

export function editingReducer(state: EditingState, action: EditingAction): EditingState {
  switch (action.type) {
    case 'edit':
      return { ...state, editing: { tab: action.tab, row: action.row, before: action.before } };
    case 'edit finished':
      return { ...state, editing: null };
    case 'adding':
      return { ...state, adding: action.open };
    case 'reviewing':
      return { ...state, reviewing: action.open };
    case 'snippet editing':
      return { ...state, snippetEditing: action.on };
    case 'deleted':
      return { ...state, deletion: action.deletion, editing: state.editing?.row === action.deletion.row ? null : state.editing };
    case 'deletion over':
      return { ...state, deletion: null };
    case 'conflict':
      return { ...state, editing: null, adding: false };
  }
}
