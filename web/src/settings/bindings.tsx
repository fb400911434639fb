// The dictation commands to bind in the desktop's keyboard settings, each with a copy button: in
// the settings, the guide's shortcut step and the window's start-up notice.
import { useEffect, useState } from 'react';
import { clipboardFailed, copiedMs, copyText } from '../ui/format';
import type { Binding } from './desktopSupport';

export function CommandLine({ binding }: { binding: Binding }) {
  // null: not copied yet (or a while ago); false: the clipboard refused it.
  const [copied, setCopied] = useState<boolean | null>(null);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(null), copiedMs);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <span className="bind-line">
      <code className="bind-command">{binding.command}</code>
      <button
        type="button"
        className="button small"
        aria-label={`${copied ? 'Copied' : 'Copy'} the command: ${binding.label}`}
        onClick={() => void copyText(binding.command).then(setCopied)}
      >
        {copied ? 'Copied' : 'Copy'}
      </button>
      {copied === false && <span role="alert">{clipboardFailed}</span>}
    </span>
  );
}

export function BindingList({ bindings }: { bindings: Binding[] }) {
  return (
    <ul className="bind-list">
      {bindings.map((b) => (
        <li key={b.label}>
          <span>{b.label}</span>
          <CommandLine binding={b} />
        </li>
      ))}
    </ul>
  );
}
