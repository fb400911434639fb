// Home's passing messages: one at a time, gone after a few seconds, or after the undo time when it
// offers an action.
import { useCallback, useEffect, useState, type ReactNode } from 'react';

export const undoMs = 5000;
const toastMs = 3200;

interface Toast {
  id: number;
  icon: ReactNode;
  text: string;
  action?: { label: string; run: () => void };
}

export function useToast() {
  const [toast, setToast] = useState<Toast | null>(null);
  const showToast = useCallback((t: Omit<Toast, 'id'>) => setToast({ ...t, id: Date.now() }), []);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast((t) => (t?.id === toast.id ? null : t)), toast.action ? undoMs : toastMs);
    return () => clearTimeout(timer);
  }, [toast]);
  const toastView = toast && (
    <div className="toast" role="status" key={toast.id}>
      {toast.icon}
      <span>{toast.text}</span>
      {toast.action && (
        <button
          type="button"
          className="link"
          onClick={() => {
            setToast(null);
            toast.action!.run();
          }}
        >
          {toast.action.label}
        </button>
      )}
    </div>
  );
  return { showToast, toastView };
}
