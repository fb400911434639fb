import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { OwnerGate } from './page/root';
import './pages.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <OwnerGate />
  </StrictMode>,
);
