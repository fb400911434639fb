// The page's own indexed databases: the saved transcription requests and the start receipts.
// Each operation opens the database, runs one transaction and closes it again.
import type { SavedAttempt } from '../replies';

function open(name: string, store: string, keyPath?: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(store)) request.result.createObjectStore(store, keyPath ? { keyPath } : undefined);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function transact<T>(
  db: IDBDatabase,
  store: string,
  mode: IDBTransactionMode,
  work: (s: IDBObjectStore) => IDBRequest | void,
  options?: IDBTransactionOptions,
): Promise<T> {
  try {
    return await new Promise<T>((resolve, reject) => {
      const tx = db.transaction(store, mode, options);
      const request = work(tx.objectStore(store));
      tx.oncomplete = () => resolve((request ? request.result : undefined) as T);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error('Transaction aborted.'));
    });
  } finally {
    db.close();
  }
}

const attemptsDb = 'varnex-quorin-transcription';

async function openAttempts(): Promise<IDBDatabase> {
  try {
    return await open(attemptsDb, 'attempts', 'id');
  } catch {
    throw new Error('Could not open saved transcription requests. Allow browser storage before retrying.');
  }
}

export const AttemptStore = {
  async list(): Promise<SavedAttempt[]> {
    return transact<SavedAttempt[]>(await openAttempts(), 'attempts', 'readonly', (s) => s.getAll());
  },
  async put(record: SavedAttempt): Promise<void> {
    const db = await openAttempts();
    try {
      await transact(db, 'attempts', 'readwrite', (s) => s.put(record));
    } catch {
      throw new Error('Could not save the transcription request in this browser. Audio has not been deleted.');
    }
  },
  // Every saved request, after the shell deleted the whole history.
  async clear(): Promise<void> {
    let db: IDBDatabase;
    try {
      db = await open(attemptsDb, 'attempts', 'id');
    } catch {
      throw new Error('Saved audio was deleted, but the transcript cache could not be opened. Retry to clear it.');
    }
    try {
      await transact(db, 'attempts', 'readwrite', (s) => s.clear());
    } catch {
      throw new Error('Saved audio was deleted, but the transcript cache could not be cleared. Retry to clear it.');
    }
  },
  async remove(id: string): Promise<void> {
    const db = await openAttempts();
    try {
      await transact(db, 'attempts', 'readwrite', (s) => s.delete(id));
    } catch {
      throw new Error('Could not remove the saved transcription request from this browser.');
    }
  },
};

// A session id can start a capture at most once for this page profile, even across reloads.
export async function reserveSessionStart(id: string): Promise<boolean> {
  const db = await open('varnex-quorin-desktop-receipts', 'starts');
  let added = false;
  await transact(
    db,
    'starts',
    'readwrite',
    (s) => {
      const found = s.get(id);
      found.onsuccess = () => {
        if (found.result === undefined) {
          s.add(true, id);
          added = true;
        }
      };
    },
    { durability: 'strict' },
  );
  return added;
}
