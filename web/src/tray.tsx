import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { callCommand, failureText, productName } from './bridge';
import './pages.css';

function TrayMenu() {
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    callCommand('tray_menu_ready').catch((error: unknown) => setNote(failureText(error, 'The tray menu could not start.')));
  }, []);
  return (
    <div className="tray-menu">
      <strong>{productName}</strong>
      {note && <p>{note}</p>}
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <TrayMenu />
  </StrictMode>,
);
