// Earlier dictations still being transcribed when a new one starts: each is still pasted when it
// finishes if it was a live one; the 16 newest are kept. The live ones are the panel's waiting
// count.
import { Signal } from './signal';

export const detachedLimit = 16;

export class DetachedDictations {
  readonly changed = new Signal();
  private readonly entries = new Map<string, { live: boolean }>();

  add(id: string, live: boolean): void {
    this.entries.delete(id);
    this.entries.set(id, { live });
    while (this.entries.size > detachedLimit) this.entries.delete(this.entries.keys().next().value!);
  }

  // The dictation needs nothing more.
  settle(id: string): void {
    if (this.entries.delete(id)) this.changed.tell();
  }

  has(id: string): boolean {
    return this.entries.has(id);
  }

  get(id: string): { live: boolean } | undefined {
    return this.entries.get(id);
  }

  get size(): number {
    return this.entries.size;
  }

  get waiting(): number {
    return [...this.entries.values()].filter((entry) => entry.live).length;
  }
}
