// The results: what zelk printed, the downloads, the preview and the
// picture of a finished run, the notes on what the page did, and the page
// cleared for the next run. What the page shows is always of the file, rate
// and options now chosen: changing any of them clears the last results, and
// stops a run going on, whose results are then never shown.
import { forget_preview, offer_preview } from './audio.js';
import { say, say_refused, update_controls } from './controls.js';
import { show_progress } from './progress.js';
import { elements, picture, same_settings, set_url, settings, state } from './state.js';
import { look_at_loudest } from './zoom.js';

const { command, download, download_preview, prepared: prepared_link, progress, report, status } = elements;

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

// The notes: what the page did, and the terminal's lines for it.
export function show_notes(paragraphs, lines = []) {
  const { notes } = elements;
  notes.replaceChildren();
  for (const text of paragraphs) {
    const p = document.createElement('p');
    p.textContent = text;
    notes.append(p);
  }
  if (lines.length > 0) {
    const p = document.createElement('p');
    const tools = lines.some((line) => line.startsWith('ffmpeg ')) ? 'FFmpeg 5.1 and zelk' : 'zelk, built with libsndfile';
    p.textContent = `The same on a terminal (${tools}):`;
    const pre = document.createElement('pre');
    pre.textContent = lines.join('\n');
    notes.append(p, pre);
  }
  elements.notes_section.hidden = paragraphs.length === 0 && lines.length === 0;
}

// The links, hidden and pointing nowhere: a link left over can give no
// bytes, not even when clicked by a script.
function withdraw(link) {
  link.hidden = true;
  link.removeAttribute('href');
  link.removeAttribute('download');
  link.textContent = '';
}

export function clear_results() {
  delete report.dataset.status;
  for (const key of Object.keys(status.dataset)) delete status.dataset[key];
  report.textContent = '';
  command.textContent = '';
  delete command.dataset.command;
  elements.preview_report.textContent = '';
  show_notes([]);
  progress.value = 0;
  show_progress(null);
  for (const link of [download, download_preview, prepared_link]) withdraw(link);
  set_url('pcm', null);
  set_url('prepared', null);
  forget_preview();
}

// The file, the rate or an option changed (`why` says which): the last
// run's results go, and a run going on is stopped and marked stale, so that
// whatever it still sends is dropped.
export function settings_changed(why) {
  const { run } = state;
  if (!run) return; // nothing shown, nothing going on
  clear_results();
  picture.clear('Convert to see the picture.');
  if (state.converting) {
    if (!run.stale) {
      run.cancelled = true;
      state.cancel();
    }
    run.stale = why;
    say(`${why}: stopping the conversion under way\u2026`);
    return;
  }
  state.run = null;
  say(`${why}: press Convert for its results.`);
}

// The end of a stale run: nothing of it is shown.
function drop(run) {
  state.converting = false;
  if (state.run === run) state.run = null;
  update_controls();
  say(`${run.stale}: the conversion under way was stopped, and shows nothing.`);
}

// The run, if it is still of the file, rate and options now chosen; else
// it is dropped, and null. A change made with no event (a script's) is
// seen here.
function current(run) {
  if (run && !run.stale && !same_settings(run.asked, settings())) settings_changed('The settings changed');
  if (run && !run.stale) return run;
  if (run) {
    drop(run);
  } else {
    state.converting = false;
    update_controls();
  }
  return null;
}

// A run cancelled before it reached the worker's conversion.
export function show_cancelled() {
  if (!current(state.run)) return;
  state.converting = false;
  update_controls();
  progress.value = 0;
  report.dataset.status = 'cancelled';
  status.dataset.phase = 'done';
  say('Cancelled: nothing to download.');
  picture.clear('Cancelled.');
}

// The worker's 'done' message (worker/convert_job.js): what zelk printed
// and wrote, and zelk-decode's preview of it.
export function finish({ data }) {
  const run = current(state.run);
  if (!run) return;
  state.converting = false;
  update_controls();
  status.dataset.phase = 'done';
  command.textContent = `As the command line: ${data.command}`;
  command.dataset.command = data.command;
  status.dataset.stored = data.stored; // where the output is kept: 'disk' or 'memory'
  for (const phase of ['convert', 'decode', 'picture', 'total']) {
    const ms = data[`${phase}_ms`];
    status.dataset[`${phase}Ms`] = ms === undefined ? '' : String(Math.round(ms));
  }
  if (data.prepared) {
    prepared_link.href = set_url('prepared', data.prepared);
    prepared_link.download = data.prepared.name;
    prepared_link.textContent = `Download the prepared WAV, ${data.prepared.name} (${data.prepared.size.toLocaleString('en')} bytes)`;
    prepared_link.hidden = false;
  }
  if (data.status === null) {
    progress.value = 0;
    report.textContent = `${data.report}\n(cancelled)`;
    report.dataset.status = 'cancelled';
    picture.clear('Cancelled.');
    say('Cancelled: nothing to download.');
    return;
  }
  report.textContent = data.report;
  report.dataset.status = String(data.status);
  if (data.status !== 0) {
    progress.value = 0;
    picture.clear('zelk refused the file: see its message above.');
    if (run?.refusal) say_refused(run.refusal);
    else say(`zelk ended with status ${data.status}.`);
    return;
  }
  progress.value = 1;
  download.href = set_url('pcm', data.pcm);
  download.download = data.dest_name;
  download.textContent = `Download ${data.dest_name} (${data.pcm.size.toLocaleString('en')} bytes)`;
  download.hidden = false;
  let summary = `Converted in ${seconds(data.convert_ms)}, ${seconds(data.total_ms)} with the preview and the picture.`;
  if (run?.prepare_ms !== undefined) summary = `Prepared in ${seconds(run.prepare_ms)}. ${summary}`;
  const { fields, data_offset } = data.picture;
  const source = {
    label: data.prepared ? 'Prepared source' : 'Source',
    blob: data.prepared || run.file,
    data_offset,
    rate: fields.rate,
    frames: data.picture.source.frames,
    block_align: fields.block_align,
    bits: fields.bits,
    low: data.picture.source.low,
    high: data.picture.source.high,
  };
  let preview = null;
  if (data.preview) {
    download_preview.href = offer_preview(data.preview);
    download_preview.download = data.preview_name;
    download_preview.textContent = `Download the preview, ${data.preview_name}`;
    download_preview.hidden = false;
    preview = { blob: data.preview, data_offset, rate: data.preview_rate, ...data.picture.preview };
  } else if (data.preview_status === null) {
    const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;
    summary +=
      ` No preview: what the machine plays would be a WAV file of ${mib(data.preview_size)}, ` +
      `more than the ${mib(data.preview_limit)} this page holds. ${data.dest_name} is whole: ` +
      `download it, and hear it with zelk-decode on the command line.`;
  } else {
    summary += ` No preview: zelk-decode ended with status ${data.preview_status}, as it says below.`;
  }
  status.dataset.preview = data.preview ? 'made' : data.preview_status === null ? 'too large' : 'failed';
  elements.preview_report.textContent = data.preview_report;
  say(summary);
  picture.show({ source, preview });
  look_at_loudest(source);
}
