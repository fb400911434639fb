// The modes editor's draft: the modes document read through the shell, edited profile by profile
// and saved whole, with the notice or error of the last action and the one action at a time.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { failureText } from '../bridge';
import type { ModeSettings, Selection } from '../replies';
import { ModesApi } from '../service/apis';
import { useLoaded } from '../ui/loaded';
import {
  checkProfile,
  checkSample,
  duplicateProfile,
  importProfiles,
  isDirty,
  maxImportBytes,
  normaliseModeSettings,
  patchProfile,
  type EditableProfile,
  type EditableSettings,
} from './editor';

export interface DraftState {
  draft: EditableSettings | null;
  saved: EditableSettings | null;
  selected: string;
  busy: boolean;
  notice: string;
  error: string;
  defaultShown: boolean;
}

export type DraftAction =
  | { type: 'loaded'; settings: ModeSettings }
  | { type: 'saved'; answer: ModeSettings }
  | { type: 'patched'; change: Partial<EditableProfile> }
  | { type: 'selected'; id: string }
  | { type: 'made default'; id: string }
  | { type: 'duplicated'; id: string }
  | { type: 'imported'; outcome: EditableSettings | string }
  | { type: 'discarded' }
  | { type: 'started' }
  | { type: 'finished' }
  | { type: 'noticed'; notice: string }
  | { type: 'failed'; error: string }
  | { type: 'default shown'; shown: boolean };

export const initialDraft: DraftState = { draft: null, saved: null, selected: 'regular', busy: false, notice: '', error: '', defaultShown: false };

// A selection whose profile is gone moves to the default one.
const keptSelection = (selected: string, settings: EditableSettings) => (settings.profiles.some((p) => p.id === selected) ? selected : settings.active);

export function draftReducer(state: DraftState, action: DraftAction): DraftState {
  switch (action.type) {
    case 'loaded': {
      const draft = normaliseModeSettings(action.settings);
      return { ...state, draft, saved: normaliseModeSettings(action.settings), selected: draft.active, error: '' };
    }
    case 'saved': {
      const draft = normaliseModeSettings(action.answer);
      return {
        ...state,
        draft,
        saved: normaliseModeSettings(draft),
        selected: keptSelection(state.selected, draft),
        notice: `Saved. ${draft.profiles.find((p) => p.id === draft.active)?.name ?? ''} is your default recording mode.`,
      };
    }
    case 'patched':
      return { ...state, draft: state.draft ? patchProfile(state.draft, state.selected, action.change) : state.draft, notice: '' };
    case 'selected':
      return { ...state, selected: action.id, defaultShown: false };
    case 'made default':
      return { ...state, draft: state.draft ? { ...state.draft, active: action.id } : state.draft, selected: action.id, defaultShown: false, notice: '' };
    case 'duplicated': {
      const draft = state.draft && duplicateProfile(state.draft, state.selected, action.id);
      return draft ? { ...state, draft, selected: action.id, notice: '' } : state;
    }
    case 'imported':
      return typeof action.outcome === 'string'
        ? { ...state, error: action.outcome, notice: '' }
        : { ...state, draft: action.outcome, error: '', notice: 'Imported as new profiles. Review and save to apply.' };
    case 'discarded':
      return state.saved
        ? { ...state, draft: state.saved, selected: keptSelection(state.selected, state.saved), error: '', notice: 'Changes discarded.' }
        : state;
    case 'started':
      return { ...state, busy: true, notice: '', error: '' };
    case 'finished':
      return { ...state, busy: false };
    case 'noticed':
      return { ...state, notice: action.notice };
    case 'failed':
      return { ...state, error: action.error };
    case 'default shown':
      return { ...state, defaultShown: action.shown };
  }
}

export function useModesDraft() {
  const [state, dispatch] = useReducer(draftReducer, initialDraft);
  const { draft, saved, selected } = state;
  const [reload, setReload] = useState(0);
  const { value: defaults } = useLoaded(ModesApi.defaults, reload);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    let current = true;
    ModesApi.settings().then(
      (settings) => current && dispatch({ type: 'loaded', settings }),
      (e) => current && dispatch({ type: 'failed', error: failureText(e, 'Dictation modes could not be loaded.') }),
    );
    return () => {
      current = false;
    };
  }, [reload]);

  const patch = useCallback((change: Partial<EditableProfile>) => dispatch({ type: 'patched', change }), []);

  // A sample run through the selected profile with its primary or its fallback model.
  const check = async (which: 'primary' | 'fallback') => {
    const profile = draft?.profiles.find((p) => p.id === selected);
    const target: Selection | null | undefined = which === 'primary' ? profile?.text_model : profile?.fallback_model;
    if (!profile || !target) return;
    dispatch({ type: 'started' });
    try {
      await ModesApi.preview(checkProfile(defaults, profile, target), checkSample, { application: '', selected_text: '', clipboard: '' }, null);
      if (live.current) dispatch({ type: 'noticed', notice: `${which === 'primary' ? 'Primary' : 'Fallback'} sample succeeded with ${target.model}.` });
    } catch (e) {
      if (live.current)
        dispatch({ type: 'failed', error: `${which === 'primary' ? 'Primary' : 'Fallback'} check failed: ${failureText(e, 'The model did not answer.')}` });
    } finally {
      if (live.current) dispatch({ type: 'finished' });
    }
  };

  const save = async () => {
    if (!draft) return;
    dispatch({ type: 'started' });
    try {
      const answer = await ModesApi.save(draft);
      if (!live.current) return;
      dispatch({ type: 'saved', answer });
    } catch (e) {
      if (live.current) dispatch({ type: 'failed', error: failureText(e, 'Modes could not be saved. Your draft is kept.') });
    } finally {
      if (live.current) dispatch({ type: 'finished' });
    }
  };

  const importFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file || !draft) return;
    const outcome = file.size > maxImportBytes ? importProfiles(draft, '', file.size) : importProfiles(draft, await file.text(), file.size);
    dispatch({ type: 'imported', outcome });
  };

  return {
    ...state,
    defaults,
    setNotice: (notice: string) => dispatch({ type: 'noticed', notice }),
    dirty: isDirty(draft, saved),
    setDefaultShown: (shown: boolean) => dispatch({ type: 'default shown', shown }),
    reload: () => setReload((n) => n + 1),
    patch,
    select: (id: string) => dispatch({ type: 'selected', id }),
    setActive: (id: string) => dispatch({ type: 'made default', id }),
    check,
    save,
    discard: () => dispatch({ type: 'discarded' }),
    duplicate: () => dispatch({ type: 'duplicated', id: crypto.randomUUID() }),
    importFile,
  };
}
