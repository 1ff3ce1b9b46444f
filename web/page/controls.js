// The controls: which buttons can be pressed, and the status line and the
// progress bar below them.
import { rate_field } from './rate.js';
import { elements, state } from './state.js';

export function update_controls() {
  const { picked, converting, worker_ready } = state;
  elements.convert.disabled = !worker_ready || converting || !picked || !rate_field().taken;
  elements.cancel.disabled = !converting;
  elements.play_source.disabled = !picked || !state.source_playable;
}

// The status line is announced (aria-live): a text said again as it stands
// is left alone, so that it is not announced again.
export function say(text) {
  if (elements.status.textContent !== text) elements.status.textContent = text;
}

// The phase named on the status line (data-phase), and the bar at
// `fraction`, or moving with no figure for null.
export function set_phase(name, fraction) {
  elements.status.dataset.phase = name;
  if (fraction === null) elements.progress.removeAttribute('value');
  else elements.progress.value = fraction;
}

// The status line says why the page could not convert the file.
export function say_refused(message) {
  elements.status.dataset.refused = 'true';
  say(message);
}
