// Discarded recordings, deleted in the background: after the undo window when one was offered, and
// again every 2 s, 60 times in all, while the deletion fails.
export const discardAttempts = 60;
export const discardRetryMs = 2000;

export class DiscardQueue {
  private readonly attemptsLeft = new Map<string, number>();
  private readonly undoWindows = new Map<string, number>();
  private readonly dueAt = new Map<string, number>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;

  constructor(
    private readonly remove: (id: string) => Promise<void>,
    private readonly onDeleted: (id: string) => void,
    private readonly now: () => number,
    // A discard given up after its last attempt: the recording stays.
    private readonly onGivenUp: (id: string) => void = () => {},
  ) {}

  // The next discard of `id` waits `ms` first, and can be kept until then.
  offerUndo(id: string, ms: number): void {
    this.undoWindows.set(id, ms);
  }

  withdrawUndo(id: string): void {
    this.undoWindows.delete(id);
  }

  hasUndo(id: string): boolean {
    return this.undoWindows.has(id);
  }

  // True when a discard still waiting in its undo window was called off.
  keep(id: string): boolean {
    this.undoWindows.delete(id);
    if (this.dueAt.has(id) && this.attemptsLeft.has(id)) {
      this.dueAt.delete(id);
      this.attemptsLeft.delete(id);
      this.schedule();
      return true;
    }
    return false;
  }

  queue(id: string): void {
    if (!this.attemptsLeft.has(id)) this.attemptsLeft.set(id, discardAttempts);
    const window = this.undoWindows.get(id);
    if (window !== undefined) {
      this.undoWindows.delete(id);
      this.dueAt.set(id, this.now() + window);
    }
    this.schedule();
  }

  async deleteNow(id: string): Promise<boolean> {
    try {
      await this.remove(id);
      this.attemptsLeft.delete(id);
      return true;
    } catch {
      return false;
    }
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.attemptsLeft.size === 0) return;
    let wait = Infinity;
    for (const id of this.attemptsLeft.keys()) {
      const at = this.dueAt.get(id);
      wait = Math.min(wait, at === undefined ? discardRetryMs : Math.max(0, at - this.now()));
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run();
    }, wait);
  }

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (const id of [...this.attemptsLeft.keys()]) {
        const at = this.dueAt.get(id);
        if (at !== undefined && at > this.now()) continue;
        this.dueAt.delete(id);
        if (!this.attemptsLeft.has(id)) continue;
        if (await this.deleteNow(id)) {
          this.onDeleted(id);
        } else {
          const left = this.attemptsLeft.get(id) ?? 0;
          if (left <= 1) {
            this.attemptsLeft.delete(id);
            this.onGivenUp(id);
          } else this.attemptsLeft.set(id, left - 1);
        }
      }
    } finally {
      this.running = false;
      this.schedule();
    }
  }
}
