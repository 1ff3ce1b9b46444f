// The page: picks the file and the options, hands them to the worker, which
// runs zelk and zelk-decode, and shows what they printed and wrote.
import { Picture } from './picture.js';
import * as protocol from './protocol.js';

const element = (id) => document.getElementById(id);
const source_input = element('source');
const rate_input = element('rate');
const quality_input = element('quality');
const convert_button = element('convert');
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
let picked_at_start = null; // the File being converted
const urls = { source: null, pcm: null, preview: null };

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

const worker = new Worker('worker.js', { type: 'module' });

function seconds(ms) {
  return `${(ms / 1000).toFixed(2)} s`;
}

function finish(message) {
  converting = false;
  update_controls();
  const { data } = message;
  progress.value = 1;
  report.textContent = data.report;
  report.dataset.status = String(data.status);
  element('command').textContent = `As the command line: ${data.command}`;
  element('command').dataset.command = data.command;
  status_line.dataset.stored = data.stored; // where the output is kept: 'disk' or 'memory'
  for (const phase of ['convert', 'decode', 'picture', 'total']) {
    const ms = data[`${phase}_ms`];
    status_line.dataset[`${phase}Ms`] = ms === undefined ? '' : String(Math.round(ms));
  }
  if (data.status !== 0) {
    picture.clear('zelk refused the file: see its message above.');
    status_line.textContent = `zelk ended with status ${data.status}.`;
    return;
  }
  download.href = set_url('pcm', data.pcm);
  download.download = data.dest_name;
  download.textContent = `Download ${data.dest_name} (${data.pcm.size.toLocaleString('en')} bytes)`;
  download.hidden = false;
  let summary = `Converted in ${seconds(data.convert_ms)}, ${seconds(data.total_ms)} with the preview and the picture.`;
  const { fields } = data.picture;
  const source = {
    blob: picked_at_start,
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
  zoom_changed();
}

worker.onmessage = (message) => {
  const { data } = message;
  if (data.type === protocol.to_page.ready) {
    worker_ready = true;
    document.body.dataset.ready = 'true';
    status_line.textContent = 'Ready. Nothing you pick leaves this computer.';
    update_controls();
  } else if (data.type === protocol.to_page.progress) {
    progress.value = data.fraction;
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
};

convert_button.addEventListener('click', () => {
  const rate = rate_field();
  if (!picked || converting || !worker_ready || !rate.taken) return;
  converting = true;
  picked_at_start = picked;
  update_controls();
  delete report.dataset.status;
  report.textContent = '';
  element('command').textContent = '';
  element('preview-report').textContent = '';
  status_line.textContent = 'Converting\u2026';
  progress.value = 0;
  download.hidden = true;
  download_preview.hidden = true;
  set_url('pcm', null);
  stop_audio(preview_audio, play_preview, preview_label);
  preview_audio.removeAttribute('src');
  set_url('preview', null);
  play_preview.disabled = true;
  picture.clear('Converting\u2026');
  worker.postMessage(protocol.convert({ file: picked, rate: rate.text, quality: quality_input.checked }));
});

describe_rate();
pick(source_input.files[0]);
play_source.textContent = source_label;
play_preview.textContent = preview_label;
