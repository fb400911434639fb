// The text-model providers the modes views offer, read from the service at once and every 3 s
// while a view shows them. Only an answer that differs from the list held replaces it, so the
// views do not redraw for every poll; a failed read keeps the last list.
import { useEffect, useMemo, useState } from 'react';
import { boolean, list, optional, shape, string, type Decoder } from '../decode';
import { selection } from '../replies';
import { readEnvelope } from './client';

export interface TextModelChoice {
  selection: { provider: string; model: string };
  execution_location?: string;
  configured: boolean;
  // Present only for a model the user added, with the reasoning sent for each speed.
  custom?: { fast: string; balanced: string };
}

export const providersPollMs = 3000;

const textModelChoices: Decoder<TextModelChoice[]> = list(
  shape({
    selection,
    execution_location: optional(string),
    configured: boolean,
    custom: optional(shape({ fast: string, balanced: string })),
  }),
);

export const readProviders = () => readEnvelope('/api/v1/modes/providers', textModelChoices);

export class ModeProvidersPoll {
  private held = '[]';
  private asked = 0;
  private applied = 0;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly publish: (choices: TextModelChoice[]) => void,
    private readonly read: () => Promise<TextModelChoice[]> = readProviders,
    // Told of every list that arrives, so a view can tell an empty list from none yet.
    private readonly answered: () => void = () => {},
  ) {}

  // Reads at once and restarts the cycle.
  readonly refresh = () => {
    this.stop();
    this.timer = setInterval(this.ask, providersPollMs);
    this.ask();
  };

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private readonly ask = () => {
    const n = ++this.asked;
    this.read().then(
      (list) => {
        // An answer overtaken by a later one is dropped.
        if (n < this.applied || !Array.isArray(list)) return;
        this.applied = n;
        this.answered();
        const text = JSON.stringify(list);
        if (text === this.held) return;
        this.held = text;
        this.publish(list);
      },
      () => {},
    );
  };
}

export function useModeProviders(): { choices: TextModelChoice[]; loaded: boolean; refresh: () => void } {
  const [choices, setChoices] = useState<TextModelChoice[]>([]);
  const [loaded, setLoaded] = useState(false);
  const poll = useMemo(() => new ModeProvidersPoll(setChoices, undefined, () => setLoaded(true)), []);
  useEffect(() => {
    poll.refresh();
    return () => poll.stop();
  }, [poll]);
  return { choices, loaded, refresh: poll.refresh };
}
