// The two players: the source as picked, and what the machine plays
// (zelk-decode's WAV of the codes). One plays at a time.
import { say } from './controls.js';
import { elements, set_url, state, urls } from './state.js';

const { source_audio, preview_audio, play_source, play_preview } = elements;
const source_label = '\u25b6 Play the source';
const preview_label = '\u25b6 Play what the machine plays';

function stop_audio(audio, button, label) {
  audio.pause();
  button.textContent = label;
}

function toggle(audio, button, label, other, other_button, other_label) {
  if (!audio.paused) {
    stop_audio(audio, button, label);
    return;
  }
  stop_audio(other, other_button, other_label);
  audio.currentTime = 0;
  audio.play().then(
    () => {
      button.textContent = '\u25a0 Stop';
    },
    (error) => say(`This browser can't play it: ${error.message}`),
  );
}

play_source.addEventListener('click', () => {
  // Loaded only when asked for: the browser reads the file itself.
  if (!urls.source && state.picked) source_audio.src = set_url('source', state.picked);
  toggle(source_audio, play_source, source_label, preview_audio, play_preview, preview_label);
});
play_preview.addEventListener('click', () =>
  toggle(preview_audio, play_preview, preview_label, source_audio, play_source, source_label),
);
source_audio.addEventListener('ended', () => stop_audio(source_audio, play_source, source_label));
preview_audio.addEventListener('ended', () => stop_audio(preview_audio, play_preview, preview_label));
play_source.textContent = source_label;
play_preview.textContent = preview_label;

// A newly picked file: the last one's player stopped and let go.
export function forget_source() {
  stop_audio(source_audio, play_source, source_label);
  source_audio.removeAttribute('src');
  set_url('source', null);
}

// What the machine plays, ready to play; its URL.
export function offer_preview(blob) {
  preview_audio.src = set_url('preview', blob);
  play_preview.disabled = false;
  return urls.preview;
}

export function forget_preview() {
  stop_audio(preview_audio, play_preview, preview_label);
  preview_audio.removeAttribute('src');
  set_url('preview', null);
  play_preview.disabled = true;
}
