// The modes editor's draft: the modes document read through the shell, edited profile by profile
// and saved whole, with the notice or error of the last action and the one action at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText } from '../bridge';
import type { Selection } from '../replies';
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

export function useModesDraft() {
  const [draft, setDraft] = useState<EditableSettings | null>(null);
  const [saved, setSaved] = useState<EditableSettings | null>(null);
  const [selected, setSelected] = useState('regular');
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState('');
  const [error, setError] = useState('');
  const [defaultShown, setDefaultShown] = useState(false);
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
      (s) => {
        if (!current) return;
        const n = normaliseModeSettings(s);
        setDraft(n);
        setSaved(normaliseModeSettings(s));
        setSelected(n.active);
        setError('');
      },
      (e) => current && setError(failureText(e, 'Dictation modes could not be loaded.')),
    );
    return () => {
      current = false;
    };
  }, [reload]);

  const dirty = isDirty(draft, saved);

  const patch = useCallback(
    (change: Partial<EditableProfile>) => {
      setDraft((d) => (d ? patchProfile(d, selected, change) : d));
      setNotice('');
    },
    [selected],
  );

  const select = (id: string) => {
    setSelected(id);
    setDefaultShown(false);
  };

  const setActive = (id: string) => {
    setDraft((d) => (d ? { ...d, active: id } : d));
    select(id);
    setNotice('');
  };

  // A sample run through the selected profile with its primary or its fallback model.
  const check = async (which: 'primary' | 'fallback') => {
    const profile = draft?.profiles.find((p) => p.id === selected);
    const target: Selection | null | undefined = which === 'primary' ? profile?.text_model : profile?.fallback_model;
    if (!profile || !target) return;
    setBusy(true);
    setNotice('');
    setError('');
    try {
      await ModesApi.preview(checkProfile(defaults, profile, target), checkSample, { application: '', selected_text: '', clipboard: '' }, null);
      if (live.current) setNotice(`${which === 'primary' ? 'Primary' : 'Fallback'} sample succeeded with ${target.model}.`);
    } catch (e) {
      if (live.current) setError(`${which === 'primary' ? 'Primary' : 'Fallback'} check failed: ${failureText(e, 'The model did not answer.')}`);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const save = async () => {
    if (!draft) return;
    setBusy(true);
    setNotice('');
    setError('');
    try {
      const answer = normaliseModeSettings(await ModesApi.save(draft));
      if (!live.current) return;
      setDraft(answer);
      setSaved(normaliseModeSettings(answer));
      if (!answer.profiles.some((p) => p.id === selected)) setSelected(answer.active);
      setNotice(`Saved. ${answer.profiles.find((p) => p.id === answer.active)?.name ?? ''} is your default recording mode.`);
    } catch (e) {
      if (live.current) setError(failureText(e, 'Modes could not be saved. Your draft is kept.'));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const discard = () => {
    if (!saved) return;
    setDraft(saved);
    if (!saved.profiles.some((p) => p.id === selected)) setSelected(saved.active);
    setError('');
    setNotice('Changes discarded.');
  };

  const duplicate = () => {
    if (!draft) return;
    const id = crypto.randomUUID();
    const next = duplicateProfile(draft, selected, id);
    if (!next) return;
    setDraft(next);
    setSelected(id);
    setNotice('');
  };

  const importFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file || !draft) return;
    const outcome = file.size > maxImportBytes ? importProfiles(draft, '', file.size) : importProfiles(draft, await file.text(), file.size);
    if (typeof outcome === 'string') {
      setError(outcome);
      setNotice('');
      return;
    }
    setDraft(outcome);
    setError('');
    setNotice('Imported as new profiles. Review and save to apply.');
  };

  return {
    draft,
    saved,
    defaults,
    selected,
    busy,
    notice,
    setNotice,
    error,
    dirty,
    defaultShown,
    setDefaultShown,
    reload: () => setReload((n) => n + 1),
    patch,
    select,
    setActive,
    check,
    save,
    discard,
    duplicate,
    importFile,
  };
}
