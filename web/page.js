// The page: picks the file and the options, prepares in the browser a file
// zelk cannot read as it is (prepare.js), hands the file to the worker,
// which runs zelk and zelk-decode, and shows what they printed and wrote.
import { Picture } from './picture.js';
import * as protocol from './protocol.js';
import { Refusal, coded_format, command_lines, describe_source, kind_of, normalised_peak, prepare, undecodable } from './prepare.js';
import { loudest_start } from './samples.js';
import { renamed, shell_word } from './worker/names.js';

const element = (id) => document.getElementById(id);
const source_input = element('source');
const rate_input = element('rate');
const quality_input = element('quality');
const resample_input = element('resample');
const normalise_input = element('normalise');
const convert_button = element('convert');
const cancel_button = element('cancel');
const prepared_link = element('prepared');
const notes = element('notes');
const report = element('report');
const status_line = element('status');
const progress = element('progress');
const download = element('download');
const download_preview = element('download-preview');
const play_source = element('play-source');
const play_preview = element('play-preview');
const source_audio = element('source-audio');
const preview_audio = element('preview-audio');
const rate_name = element('rate-name');
const zoom_at = element('zoom-at');
const zoom_span = element('zoom-span');
const picture = new Picture(element('picture'));

const machine_rates = new Map(
  [...element('machine-rates').options].map((option) => [option.value, option.label]),
);

let worker_ready = false;
let converting = false;
let picked = null; // the File
const urls = { source: null, pcm: null, preview: null, prepared: null };

function set_url(kind, blob) {
  if (urls[kind]) URL.revokeObjectURL(urls[kind]);
  urls[kind] = blob ? URL.createObjectURL(blob) : null;
  return urls[kind];
}

// The rate zelk reads from the text after "-f=": white space, then an
// optional sign, then decimal digits up to the first other character, all
// modulo 2^32. No digits read as 0.
function zelk_rate(text) {
  let i = 0;
  while (i < text.length && ' \t\n\v\f\r'.includes(text[i])) ++i;
  const negative = text[i] === '-';
  if (text[i] === '-' || text[i] === '+') ++i;
  let value = 0;
  for (; i < text.length && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = (value * 10 + text.charCodeAt(i) - 48) % 4294967296;
  }
  return negative ? (4294967296 - value) % 4294967296 : value;
}

const highest_rate = 2147483647;

// The field's text, passed after "-f=" as it stands (empty: no option), and
// whether zelk takes the rate it reads from it.
function rate_field() {
  const text = rate_input.value.trim();
  const rate = text === '' ? 15600 : zelk_rate(text);
  return { text, rate, taken: rate >= 1 && rate <= highest_rate };
}

function update_controls() {
  convert_button.disabled = !worker_ready || converting || !picked || !rate_field().taken;
  cancel_button.disabled = !converting;
  play_source.disabled = !picked;
}

function describe_rate() {
  const { text, rate, taken } = rate_field();
  rate_name.dataset.refused = String(!taken);
  if (text === '') {
    rate_name.textContent = "zelk's default, 15600 Hz";
  } else if (!taken) {
    rate_name.textContent =
      `zelk reads this as ${rate} Hz, and takes only 1 to ${highest_rate}: ` +
      'give the rate in hertz, in digits.';
  } else {
    const name = machine_rates.get(String(rate)) || 'not one of the machine\u2019s rates';
    rate_name.textContent = text === String(rate) ? name : `zelk reads this as ${rate} Hz: ${name}`;
  }
  update_controls();
}

function stop_audio(audio, button, label) {
  audio.pause();
  button.textContent = label;
}

const source_label = '\u25b6 Play the source';
const preview_label = '\u25b6 Play what the machine plays';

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
    (error) => {
      status_line.textContent = `This browser can't play it: ${error.message}`;
    },
  );
}

play_source.addEventListener('click', () => {
  // Loaded only when asked for: the browser reads the file itself.
  if (!urls.source && picked) source_audio.src = set_url('source', picked);
  toggle(source_audio, play_source, source_label, preview_audio, play_preview, preview_label);
});
play_preview.addEventListener('click', () =>
  toggle(preview_audio, play_preview, preview_label, source_audio, play_source, source_label),
);
source_audio.addEventListener('ended', () => stop_audio(source_audio, play_source, source_label));
preview_audio.addEventListener('ended', () => stop_audio(preview_audio, play_preview, preview_label));

function pick(file) {
  picked = file || null;
  stop_audio(source_audio, play_source, source_label);
  source_audio.removeAttribute('src');
  set_url('source', null);
  if (picked) {
    element('source-name').textContent = `${picked.name}, ${picked.size.toLocaleString('en')} bytes`;
  } else {
    element('source-name').textContent = '';
  }
  update_controls();
}

source_input.addEventListener('change', () => pick(source_input.files[0]));

// A file dropped anywhere on the page is picked as if chosen in the input.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  if (event.dataTransfer.files.length === 0) return;
  source_input.files = event.dataTransfer.files;
  pick(source_input.files[0]);
});

rate_input.addEventListener('input', describe_rate);

function zoom_changed() {
  picture.set_window(zoom_at.valueAsNumber / Number(zoom_at.max), Number(zoom_span.value));
}
zoom_at.addEventListener('input', zoom_changed);
zoom_span.addEventListener('change', zoom_changed);
element('picture').addEventListener('click', (event) => {
  const canvas = event.currentTarget;
  const box = picture.layout();
  const scale = canvas.width / canvas.getBoundingClientRect().width;
  const x = (event.offsetX * scale - box.left) / (box.right - box.left);
  if (x < 0 || x > 1) return;
  const fraction = Math.min(1, Math.max(0, picture.fraction_at(x)));
  zoom_at.value = String(Math.round(fraction * Number(zoom_at.max)));
  zoom_changed();
});

let worker = null;

function seconds(ms) {
  return `${(ms / 1000).toFixed(2)} s`;
}

// What zelk's own rate change lost against resampling first, as measured on
// a speech and a music file at 44.1 kHz (README, In the browser): the least
// and the most of the four cases, without and with -q.
const measured_gain = { 15625: [1.1, 8.9], 7813: [2.3, 10.6] };

// The notes: what the page did, and the terminal's lines for it.
function show_notes(paragraphs, lines = []) {
  notes.replaceChildren();
  for (const text of paragraphs) {
    const p = document.createElement('p');
    p.textContent = text;
    notes.append(p);
  }
  if (lines.length > 0) {
    const p = document.createElement('p');
    p.textContent = 'The same on a terminal (FFmpeg 5.1 and zelk):';
    const pre = document.createElement('pre');
    pre.textContent = lines.join('\n');
    notes.append(p, pre);
  }
  element('notes-section').hidden = paragraphs.length === 0 && lines.length === 0;
}

// The current run: what was picked and asked, and what the page did to it.
let run = null;

function set_phase(name, fraction) {
  status_line.dataset.phase = name;
  if (fraction === null) progress.removeAttribute('value');
  else progress.value = fraction;
}

function refused(message) {
  status_line.dataset.refused = 'true';
  status_line.textContent = message;
}

function finish(message) {
  converting = false;
  update_controls();
  const { data } = message;
  status_line.dataset.phase = 'done';
  element('command').textContent = `As the command line: ${data.command}`;
  element('command').dataset.command = data.command;
  status_line.dataset.stored = data.stored; // where the output is kept: 'disk' or 'memory'
  for (const phase of ['convert', 'decode', 'picture', 'total']) {
    const ms = data[`${phase}_ms`];
    status_line.dataset[`${phase}Ms`] = ms === undefined ? '' : String(Math.round(ms));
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
    status_line.textContent = 'Cancelled: nothing to download.';
    return;
  }
  report.textContent = data.report;
  report.dataset.status = String(data.status);
  if (data.status !== 0) {
    progress.value = 0;
    picture.clear('zelk refused the file: see its message above.');
    if (run?.refusal) refused(run.refusal);
    else status_line.textContent = `zelk ended with status ${data.status}.`;
    return;
  }
  progress.value = 1;
  download.href = set_url('pcm', data.pcm);
  download.download = data.dest_name;
  download.textContent = `Download ${data.dest_name} (${data.pcm.size.toLocaleString('en')} bytes)`;
  download.hidden = false;
  let summary = `Converted in ${seconds(data.convert_ms)}, ${seconds(data.total_ms)} with the preview and the picture.`;
  if (run?.prepare_ms !== undefined) summary = `Prepared in ${seconds(run.prepare_ms)}. ${summary}`;
  const { fields } = data.picture;
  const source = {
    label: data.prepared ? 'Prepared source' : 'Source',
    blob: data.prepared || run.file,
    rate: fields.rate,
    frames: data.picture.source.frames,
    block_align: fields.block_align,
    bits: fields.bits,
    low: data.picture.source.low,
    high: data.picture.source.high,
  };
  let preview = null;
  if (data.preview) {
    const preview_blob = data.preview;
    preview_audio.src = set_url('preview', preview_blob);
    download_preview.href = urls.preview;
    download_preview.download = data.preview_name;
    download_preview.textContent = `Download the preview, ${data.preview_name}`;
    download_preview.hidden = false;
    play_preview.disabled = false;
    preview = { blob: preview_blob, rate: data.preview_rate, ...data.picture.preview };
  } else if (data.preview_status === null) {
    const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;
    summary +=
      ` No preview: what the machine plays would be a WAV file of ${mib(data.preview_size)}, ` +
      `more than the ${mib(data.preview_limit)} this page holds. ${data.dest_name} is whole: ` +
      `download it, and hear it with zelk-decode on the command line.`;
  } else {
    summary += ` No preview: zelk-decode ended with status ${data.preview_status}, as it says below.`;
  }
  status_line.dataset.preview = data.preview ? 'made' : data.preview_status === null ? 'too large' : 'failed';
  element('preview-report').textContent = data.preview_report;
  status_line.textContent = summary;
  picture.show({ source, preview });
  // The close look opens on the loudest passage of the source.
  const span = Number(zoom_span.value);
  const total = picture.duration();
  const room = Math.max(0, total - span);
  const start = loudest_start(source, source.frames / (source.rate || 1), span);
  zoom_at.value = String(room > 0 ? Math.round((Math.min(start, room) / room) * Number(zoom_at.max)) : 0);
  zoom_changed();
}

let inspected = null; // resolves the pending inspect request

function on_message(message) {
  const { data } = message;
  if (data.type === protocol.to_page.ready) {
    worker_ready = true;
    document.body.dataset.ready = 'true';
    status_line.textContent = 'Ready. Nothing you pick leaves this computer.';
    update_controls();
  } else if (data.type === protocol.to_page.inspected) {
    inspected?.(data);
  } else if (data.type === protocol.to_page.progress) {
    // The conversion's share of the bar: all of it, or its second half
    // after a preparation.
    set_phase('converting', run?.prepared ? 0.5 + data.fraction / 2 : data.fraction);
    report.textContent = data.report;
  } else if (data.type === protocol.to_page.done) {
    finish(message);
  } else if (data.type === protocol.to_page.broken) {
    // Loading is tried again when a conversion asks for it.
    worker_ready = true;
    document.body.dataset.ready = 'broken';
    status_line.textContent =
      `The page could not load zelk (${data.message}). Convert tries again; ` +
      'if it fails again, reload the page.';
    update_controls();
  } else {
    converting = false;
    update_controls();
    progress.value = 0;
    picture.clear('Nothing converted.');
    status_line.textContent = `Something went wrong in the page: ${data.message}`;
  }
}

function start_worker() {
  worker = new Worker('worker.js', { type: 'module' });
  worker.onmessage = on_message;
}
start_worker();

function inspect(file) {
  return new Promise((resolve) => {
    inspected = resolve;
    worker.postMessage(protocol.inspect(file));
  });
}

function clear_results() {
  delete report.dataset.status;
  delete status_line.dataset.refused;
  delete status_line.dataset.phase;
  report.textContent = '';
  element('command').textContent = '';
  element('preview-report').textContent = '';
  show_notes([]);
  progress.value = 0;
  download.hidden = true;
  download_preview.hidden = true;
  prepared_link.hidden = true;
  set_url('pcm', null);
  set_url('prepared', null);
  stop_audio(preview_audio, play_preview, preview_label);
  preview_audio.removeAttribute('src');
  set_url('preview', null);
  play_preview.disabled = true;
}

const phase_names = {
  reading: 'Reading the file',
  decoding: 'Decoding in the browser',
  mixing: 'Mixing to mono',
  resampling: 'Resampling',
  quantising: 'Quantising to 16 bits',
};
// Each phase's share of the progress bar, before the conversion's half.
const phase_span = {
  reading: [0, 0.02],
  decoding: [0.02, 0.2],
  mixing: [0.2, 0.25],
  resampling: [0.25, 0.45],
  quantising: [0.45, 0.5],
};

// A run cancelled before it reached the worker's conversion.
function show_cancelled() {
  converting = false;
  update_controls();
  progress.value = 0;
  report.dataset.status = 'cancelled';
  status_line.dataset.phase = 'done';
  status_line.textContent = 'Cancelled: nothing to download.';
  picture.clear('Cancelled.');
}

async function convert_picked() {
  const rate = rate_field();
  const file = picked;
  const options = { quality: quality_input.checked, resample: resample_input.checked, normalise: normalise_input.checked };
  run = { file, cancelled: false };
  const this_run = run;
  const info = await inspect(file);
  if (this_run.cancelled) {
    show_cancelled();
    return;
  }
  const source_rate_differs = info.taken && info.fields.rate !== rate.rate;
  if (info.taken && !options.resample && !options.normalise) {
    // As the command line, exactly.
    if (source_rate_differs) {
      const [least, most] = measured_gain[rate.rate] || measured_gain[15625];
      show_notes([
        `zelk changes the rate from ${info.fields.rate} Hz to ${rate.rate} Hz by dropping and repeating ` +
          'frames, without filtering. Resampling first sounds better: it measured ' +
          `${least} to ${most} dB better at ${rate.rate in measured_gain ? rate.rate : 15625} Hz ` +
          'on speech and music from 44.1 kHz. Tick \u201cResample in the browser first\u201d to do that.',
      ]);
    }
    status_line.textContent = 'Converting\u2026';
    worker.postMessage(protocol.convert({ file, rate: rate.text, quality: options.quality }));
    return;
  }
  const kind = kind_of(info.head, file.name);
  const format = info.wav_format || coded_format(info.head, kind);
  const source_description = describe_source(kind, format, null);
  const prepared_name = renamed(file.name, `-${rate.rate}.wav`);
  const dest_name = renamed(file.name, '.pcm');
  const lines = command_lines({
    source: file.name,
    prepared: prepared_name,
    pcm: dest_name,
    rate: rate.rate,
    quality: options.quality,
    normalise: options.normalise,
    word: (name) => shell_word(/^[-/]/.test(name) ? `./${name}` : name),
  });
  const why = info.taken
    ? 'zelk reads this file as it is; you asked to prepare it first.'
    : 'zelk reads only mono 8- and 16-bit WAV files with the plain 44-byte header, so the page prepares this one first.';
  show_notes([`Source: ${source_description}. ${why}`], lines);
  const started = performance.now();
  let prepared;
  try {
    prepared = await prepare(file, kind, rate.rate, {
      normalise: options.normalise,
      phase: (name, fraction) => {
        if (this_run.cancelled) throw new Refusal('Cancelled.');
        const [from, to] = phase_span[name];
        set_phase(name, fraction === null ? null : from + (to - from) * fraction);
        status_line.textContent = `${phase_names[name]}\u2026`;
      },
    });
  } catch (error) {
    if (!(error instanceof Refusal)) throw error;
    if (this_run.cancelled) {
      show_cancelled();
      return;
    }
    // What zelk itself says of the file, and why the page could not help.
    this_run.refusal = error.message;
    status_line.textContent = error.message;
    show_notes([`Source: ${source_description}. ${error.message}`], error.message.includes(undecodable) ? [] : lines);
    // A file zelk reads converts as it is; one it does not gets its message.
    worker.postMessage(protocol.convert({ file, rate: rate.text, quality: options.quality }));
    return;
  }
  this_run.prepare_ms = performance.now() - started;
  this_run.prepared = true;
  const decoded = { channels: prepared.channels, seconds: prepared.seconds };
  const done = [`mono${prepared.channels > 1 ? ` (the mean of ${prepared.channels} channels)` : ''}`, '16-bit', `${rate.rate} Hz`];
  const said = [`Source: ${describe_source(kind, format, decoded)}. ${why}`];
  said.push(`Prepared in the browser: ${done.join(', ')}.`);
  const db = (ratio) => (20 * Math.log10(ratio)).toFixed(1);
  if (options.normalise) {
    said.push(
      prepared.peak > 0
        ? `Normalised: the peak, ${db(prepared.peak)} dBFS, raised by ${db(prepared.gain)} dB to ${db(normalised_peak)} dBFS.`
        : 'Not normalised: the source is silent.',
    );
  } else if (prepared.clipped > 0) {
    said.push(`${prepared.clipped.toLocaleString('en')} samples above full scale were clipped.`);
  }
  show_notes(said, lines);
  status_line.textContent = 'Converting\u2026';
  const samples = prepared.samples;
  worker.postMessage(
    protocol.convert({
      file,
      rate: String(rate.rate),
      quality: options.quality,
      prepared: { samples, rate: rate.rate, name: prepared_name, dest_name },
    }),
    [samples.buffer],
  );
}

convert_button.addEventListener('click', () => {
  const rate = rate_field();
  if (!picked || converting || !worker_ready || !rate.taken) return;
  converting = true;
  update_controls();
  clear_results();
  status_line.textContent = 'Converting\u2026';
  picture.clear('Converting\u2026');
  convert_picked().catch((error) => on_message({ data: protocol.failed(String(error?.stack || error)) }));
});

cancel_button.addEventListener('click', () => {
  if (!converting || !run) return;
  run.cancelled = true;
  worker.postMessage(protocol.cancel());
  status_line.textContent = 'Cancelling\u2026';
});

describe_rate();
pick(source_input.files[0]);
play_source.textContent = source_label;
play_preview.textContent = preview_label;
