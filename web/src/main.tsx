import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/assistant/400.css';
import '@fontsource/assistant/600.css';
import { OwnerGate } from './frame/root';
import { applyTheme, resolveTheme, storedThemeId } from './theme/themes';
import './styles/app.css';
import './styles/sections.css';
import './styles/modes.css';

// The first paint already has the chosen colours.
applyTheme(resolveTheme(storedThemeId()));

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <OwnerGate />
  </StrictMode>,
);
