// What the page's parts share: its elements, the picture, the object URLs
// it hands out, and the state its buttons follow.
import { Picture } from '../picture.js';

const element = (id) => document.getElementById(id);

export const elements = Object.freeze({
  source: element('source'),
  source_name: element('source-name'),
  rate: element('rate'),
  rate_name: element('rate-name'),
  machine_rates: element('machine-rates'),
  quality: element('quality'),
  resample: element('resample'),
  normalise: element('normalise'),
  convert: element('convert'),
  cancel: element('cancel'),
  progress: element('progress'),
  status: element('status'),
  notes_section: element('notes-section'),
  notes: element('notes'),
  command: element('command'),
  report: element('report'),
  play_source: element('play-source'),
  play_preview: element('play-preview'),
  download: element('download'),
  prepared: element('prepared'),
  download_preview: element('download-preview'),
  preview_report: element('preview-report'),
  canvas: element('picture'),
  picture_caption: element('picture-caption'),
  zoom_at: element('zoom-at'),
  zoom_span: element('zoom-span'),
  source_audio: element('source-audio'),
  preview_audio: element('preview-audio'),
});

export const picture = new Picture(elements.canvas, elements.picture_caption);

export const state = {
  worker_ready: false,
  converting: false,
  picked: null, // the File
  source_playable: false, // whether the browser has shown it can play the picked file
  rules: null, // zelk's module on this thread (rules.js), once made
  rules_made: Promise.resolve(null), // the making of the last one asked for
  run: null, // the current run: what was picked and asked, and what the page did to it
  cancel: () => {}, // asks the worker to stop the run going on (page.js)
};

// What a run is of: the file, the rate field's text and the options.
export function settings() {
  return {
    file: state.picked,
    rate: elements.rate.value.trim(),
    quality: elements.quality.checked,
    resample: elements.resample.checked,
    normalise: elements.normalise.checked,
  };
}

export const same_settings = (a, b) => Object.keys(a).every((key) => a[key] === b[key]);

// The object URL of each kind of Blob the page offers, one at a time.
export const urls = { source: null, pcm: null, preview: null, prepared: null };

export function set_url(kind, blob) {
  if (urls[kind]) URL.revokeObjectURL(urls[kind]);
  urls[kind] = blob ? URL.createObjectURL(blob) : null;
  return urls[kind];
}
