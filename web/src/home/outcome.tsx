// The line under the dock that says how the last dictation ended: transcribed, pasted, copied or
// kept.
import type { ReactNode } from 'react';
import { wordsText } from '../ui/format';
import type { FlowName } from './dock';

export function outcomeOf(
  flow: FlowName,
  recordOnly: boolean,
  delivery: { pasted: boolean; copied: boolean; message: string; app?: string } | null,
  words: number,
  turnaroundMs: number | null,
): ReactNode {
  if (flow === 'failed')
    return (
      <span className="outcome danger" data-testid="delivery">
        Couldn’t transcribe — your audio is saved
      </span>
    );
  if (flow !== 'done') return null;
  if (recordOnly)
    return (
      <span className="outcome warn" data-testid="delivery">
        Saved — not transcribed, no speech model is ready
      </span>
    );
  const count = wordsText(words);
  if (!delivery || delivery.message === 'Processing the captured mode…')
    return (
      <span className="outcome" data-testid="delivery">
        Transcribed{count}
      </span>
    );
  if (delivery.pasted)
    return (
      <span className="outcome success" data-testid="delivery">
        Pasted{delivery.app ? ` into ${delivery.app}` : ''}
        {count}
        {turnaroundMs !== null && <span className="muted"> in {(turnaroundMs / 1000).toFixed(1)} s</span>}
      </span>
    );
  if (delivery.copied)
    return (
      <span className="outcome warn" title={delivery.message} data-testid="delivery">
        Copied — press Ctrl V to paste
      </span>
    );
  return (
    <span className="outcome warn" title={delivery.message} data-testid="delivery">
      {delivery.message || 'Kept — nothing was pasted'}
    </span>
  );
}
