// Picking the file: with the file input, or by dropping it anywhere on the
// page, which picks it as if chosen in the input.
import { offer_source } from './audio.js';
import { update_controls } from './controls.js';
import { settings_changed } from './results.js';
import { elements, state } from './state.js';

export function pick(file) {
  const before = state.picked;
  state.picked = file || null;
  const { picked } = state;
  const named = picked ? `${picked.name}, ${picked.size.toLocaleString('en')} bytes` : '';
  elements.source_name.textContent = named;
  offer_source(picked, (playable) => {
    elements.source_name.textContent = playable ? named : `${named}; this browser cannot play it`;
  });
  if (picked !== before) settings_changed('Another file was picked');
  update_controls();
}

elements.source.addEventListener('change', () => pick(elements.source.files[0]));

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  if (event.dataTransfer.files.length === 0) return;
  elements.source.files = event.dataTransfer.files;
  pick(elements.source.files[0]);
});
