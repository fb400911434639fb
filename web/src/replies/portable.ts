// Backup, restore and settings sync: previews, receipts and their status.
import { anything, boolean, fields, list, nullable, number, oneOf, optional, ReplyError, shape, string, type Decoder } from '../decode';

export const syncCategories = ['settings', 'dictionary'] as const;
export type SyncCategory = (typeof syncCategories)[number];
// Lists the shell reports may name any account category; transcripts have their own history view.
const category = oneOf('settings', 'dictionary', 'transcripts');

const outcome = shape({ outcome: oneOf('applied', 'unchanged', 'preserved', 'partial'), reason: optional(nullable(string)) });
export type Outcome = ReturnType<typeof outcome>;
const settingChange = shape({ id: string, key: string, current: optional(anything), incoming: anything, outcome });
const entryView = shape({ id: string, entry: fields });
export const importPreview = shape({
  import_id: string,
  settings: list(settingChange),
  dictionary: shape({
    added: list(anything),
    conflicts: list(shape({ id: string, local: fields, incoming: fields })),
    unchanged: number,
    removed: list(entryView),
    overlapping: number,
    reordered: boolean,
  }),
  conflict_ids: list(string),
});
export type ImportPreview = ReturnType<typeof importPreview>;
const counts = shape({ settings: optional(number), dictionary: optional(number) });
export const syncPreview = shape({ preview: importPreview, cloud: counts, uploads: counts });
export type SyncPreview = ReturnType<typeof syncPreview>;

export type Receipt =
  | { state: 'applied'; import_id: string; local_revision: number; rollback_snapshot_id: string; outcomes: Record<string, Outcome> }
  | { state: 'not_applied'; import_id: string; reason: string };
const applied = shape({ import_id: string, local_revision: number, rollback_snapshot_id: string, outcomes: optional(nullable(fields)) });
export const receipt: Decoder<Receipt> = (value) => {
  const r = fields(value);
  if (r.state === 'applied') {
    const a = applied(r);
    const outcomes = Object.fromEntries(Object.entries(a.outcomes ?? {}).map(([k, o]) => [k, outcome(o)]));
    return { state: 'applied', import_id: a.import_id, local_revision: a.local_revision, rollback_snapshot_id: a.rollback_snapshot_id, outcomes };
  }
  if (r.state === 'not_applied') return { state: 'not_applied', import_id: string(r.import_id), reason: string(r.reason) };
  throw new ReplyError('a receipt');
};

export const portableTheme = shape({ id: string, kind: oneOf('light', 'dark') });
export const portableStatus = shape({
  sync_available: boolean,
  last_import: nullable(
    shape({ import_id: string, rollback_snapshot_id: string, local_revision: number, current_revision: number, categories: list(category) }),
  ),
  kept: list(shape({ key: string, value: anything, reason: string })),
  theme: nullable(portableTheme),
  record_set_aside: optional(boolean),
  journal_set_aside: optional(boolean),
  sync: nullable(
    shape({
      joined: list(category),
      paused: boolean,
      pending: number,
      last_success_ms: nullable(number),
      last_error: nullable(string),
      notices: list(shape({ kind: string, category: optional(nullable(string)), key: optional(nullable(string)), value: optional(anything) })),
      conflicts: list(shape({ id: string, key: nullable(string), local: anything, remote: anything })),
    }),
  ),
});
export type PortableStatus = ReturnType<typeof portableStatus>;
