// The two players: the source as picked, and what the machine plays
// (zelk-decode's WAV of the codes). One plays at a time. The source's
// player is offered only once the browser has read the file's length: a
// file it cannot decode fails there, and one of no samples has nothing to
// play.
import { say, update_controls } from './controls.js';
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
  if (!state.source_playable) return;
  toggle(source_audio, play_source, source_label, preview_audio, play_preview, preview_label);
});
play_preview.addEventListener('click', () =>
  toggle(preview_audio, play_preview, preview_label, source_audio, play_source, source_label),
);
source_audio.addEventListener('ended', () => stop_audio(source_audio, play_source, source_label));
preview_audio.addEventListener('ended', () => stop_audio(preview_audio, play_preview, preview_label));
play_source.textContent = source_label;
play_preview.textContent = preview_label;

let source_checked = () => {};

// Whether the browser read the picked file: the answer counts only for the
// file it was asked of, not for one picked before it.
function source_read(playable) {
  if (!urls.source || source_audio.currentSrc !== urls.source) return;
  state.source_playable = playable;
  play_source.dataset.checked = String(playable); // answered, for scripts
  update_controls();
  source_checked(playable);
}
// A file's length is known to the browser once it has read it: one it
// gives as unknown (infinite) is, here, a WAV file of no samples.
source_audio.addEventListener('loadedmetadata', () =>
  source_read(Number.isFinite(source_audio.duration) && source_audio.duration > 0),
);
source_audio.addEventListener('error', () => source_read(false));

// A newly picked file (or none): the last one's player stopped and let go,
// and the browser asked whether it can play this one; `checked(playable)`
// hears its answer.
export function offer_source(file, checked) {
  stop_audio(source_audio, play_source, source_label);
  state.source_playable = false;
  delete play_source.dataset.checked;
  source_checked = checked;
  if (file) {
    source_audio.src = set_url('source', file);
    return;
  }
  source_audio.removeAttribute('src');
  source_audio.load(); // lets go of the last file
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
