// One setup action at a time, for the keys and engine sections.
import { useState } from 'react';
import { failureText } from '../bridge';
import { readOrNothing } from '../decode';
import { SetupApi, setupReport } from '../service/client';
import type { SettingsContext } from './context';
import type { Report } from './engine';

// Runs one setup action at a time and takes the report it answers; `done` gives the status
// message of a finished action from the report it left.
export function useSetupAction(c: SettingsContext) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState('');
  const { setSetup } = c;
  const run = async (what: string, step: () => Promise<unknown>, fallback = 'That action did not complete.', done?: (report: Report) => string) => {
    setBusy(what);
    setError(null);
    setStatus('');
    try {
      const report = readOrNothing(setupReport, await step()) ?? (await SetupApi.load());
      setSetup(report);
      if (done) setStatus(done(report));
    } catch (e) {
      setError(failureText(e, fallback));
      setStatus('');
    }
    setBusy(null);
  };
  return { busy, error, setError, status, setStatus, run };
}

export type SetupRun = ReturnType<typeof useSetupAction>['run'];
