import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { listenEvent, productName } from './bridge';
import './pages.css';

function Panel() {
  const [waiting, setWaiting] = useState(0);
  useEffect(() => {
    const off = listenEvent('quorin-waiting', (payload) => setWaiting((payload as { count: number }).count));
    return () => void off.then((unlisten) => unlisten(), () => {});
  }, []);
  return (
    <div className="panel" title={productName}>
      {productName}
      {waiting > 0 && <span className="waiting">{waiting}</span>}
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Panel />
  </StrictMode>,
);
