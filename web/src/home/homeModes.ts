// The writing modes as Home offers them: read when Home opens, when a dictation opens and when
// they change elsewhere, with whether each one can run now.
import { useCallback, useEffect } from 'react';
import { subscribe } from '../bridge';
import { ModesApi } from '../service/apis';
import { readProviders } from '../service/modeProviders';
import { useLoaded } from '../ui/loaded';
import type { FlowName, ModeProfile } from './dock';

export function useModes(flow: FlowName) {
  const { value: modes, set: setModes, reload: reloadModes } = useLoaded(ModesApi.settings);
  const { value: choices, reload: reloadChoices } = useLoaded(readProviders);
  const load = useCallback(() => {
    reloadModes();
    reloadChoices();
  }, [reloadModes, reloadChoices]);
  useEffect(() => {
    if (flow === 'opening') load();
  }, [flow, load]);
  useEffect(() => subscribe('quorin-modes-changed', load), [load]);
  const ready = useCallback(
    (p: ModeProfile) =>
      p.kind === 'regular' ||
      (choices ?? []).some((c) => c.configured && c.selection.provider === p.text_model?.provider && c.selection.model === p.text_model?.model),
    [choices],
  );
  return { modes, setModes, ready };
}
