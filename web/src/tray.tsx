import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, productName } from './bridge';
import './pages.css';

function TrayMenu() {
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    invoke('tray_menu_ready').catch((error: unknown) => setNote(String(error)));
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
