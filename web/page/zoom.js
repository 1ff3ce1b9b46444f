// The close look: where it is (the slider, or a click on the overview) and
// how long a passage it shows.
import { loudest_start } from '../samples.js';
import { elements, picture } from './state.js';

const { zoom_at, zoom_span, canvas } = elements;

function zoom_changed() {
  picture.set_window(zoom_at.valueAsNumber / Number(zoom_at.max), Number(zoom_span.value));
}
zoom_at.addEventListener('input', zoom_changed);
zoom_span.addEventListener('change', zoom_changed);
canvas.addEventListener('click', (event) => {
  const box = picture.layout();
  const scale = canvas.width / canvas.getBoundingClientRect().width;
  const x = (event.offsetX * scale - box.left) / (box.right - box.left);
  if (x < 0 || x > 1) return;
  const fraction = Math.min(1, Math.max(0, picture.fraction_at(x)));
  zoom_at.value = String(Math.round(fraction * Number(zoom_at.max)));
  zoom_changed();
});

// The close look opens on the loudest passage of `source` (a track the
// picture shows).
export function look_at_loudest(source) {
  const span = Number(zoom_span.value);
  const total = picture.duration();
  const room = Math.max(0, total - span);
  const start = loudest_start(source, source.frames / (source.rate || 1), span);
  zoom_at.value = String(room > 0 ? Math.round((Math.min(start, room) / room) * Number(zoom_at.max)) : 0);
  zoom_changed();
}
