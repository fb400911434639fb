// The modes section: the modes editor, whose unsaved and busy states guard closing the dialog.
import { useCallback, useRef } from 'react';
import { ModesEditor } from '../modes/ModesEditor';
import type { SettingsContext } from './context';

export function ModesSection(c: SettingsContext) {
  const state = useRef({ dirty: false, busy: false });
  const { reportEditor, open, openKeys } = c;
  const onDirtyChange = useCallback(
    (dirty: boolean) => {
      state.current = { ...state.current, dirty };
      reportEditor(state.current);
    },
    [reportEditor],
  );
  const onBusyChange = useCallback(
    (busy: boolean) => {
      state.current = { ...state.current, busy };
      reportEditor(state.current);
    },
    [reportEditor],
  );
  return <ModesEditor onOpenSection={open} onOpenKeys={openKeys} onDirtyChange={onDirtyChange} onBusyChange={onBusyChange} />;
}
