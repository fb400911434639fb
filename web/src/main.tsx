import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, productName } from './bridge';
import './pages.css';

interface Health {
  service: string;
  status: string;
  version: string;
}

// The dictation session owner arrives with the main window's page; until then it reports idle.
window.quorinDesktopSnapshot = () => ({ state: 'idle' });

function App() {
  const [health, setHealth] = useState<string>('Checking the local service…');
  const [root, setRoot] = useState<string | null>(null);

  useEffect(() => {
    fetch('/api/v1/health')
      .then((reply) => reply.json() as Promise<Health>)
      .then((h) => setHealth(`Local service ${h.status} (version ${h.version})`))
      .catch(() => setHealth('The local service is not answering.'));
    invoke<{ root: string }>('data_location')
      .then((location) => setRoot(location.root))
      .catch((error: unknown) => setRoot(String(error)));
  }, []);

  return (
    <div className="shell-body">
      <nav aria-label="Sections" className="sections">
        <span className="brand">{productName}</span>
      </nav>
      <main className="page">
        <h1>{productName}</h1>
        <p data-testid="service-health">{health}</p>
        {root !== null && <p data-testid="data-location">Your data: {root}</p>}
      </main>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
