// Preparing a file zelk cannot read as it is: the browser decodes it
// (decodeAudioData of an OfflineAudioContext at twice the destination
// rate), it is mixed to mono, resampled band-limited to the destination
// rate, and quantised to 16 bits, to be written as the canonical WAV file
// zelk reads. In the page, not the worker: workers have no audio contexts.
//
// The browser's decoder needs the whole file in memory, and its result
// whole too (32-bit floats, every channel). The limits: a WAV or FLAC file
// of up to 256 MiB (25 minutes of 44.1 kHz 16-bit stereo: the whole browser
// peaked at 1.9 GB preparing it, against 1.0 GB for 10 minutes, npm run
// memory); any other kind up to 32 MiB, since it grows some ten times as
// it decodes (34 minutes of MP3 at 128 kbit/s); and at most 60 minutes of
// sound in any case.
export const limits = Object.freeze({
  lossless_bytes: 256 << 20,
  other_bytes: 32 << 20,
  seconds: 60 * 60,
  // Half the rates an OfflineAudioContext takes.
  lowest_rate: 1500,
  highest_rate: 384000,
});

// The peak a normalised source is given: -0.1 dB, just under full scale.
export const normalised_peak = 10 ** (-0.1 / 20);

export class Refusal extends Error {}

export const undecodable = 'not a sound file this browser can decode';

const mib = (bytes) => `${Math.round(bytes / (1 << 20))} MiB`;

// What kind of file the first bytes say it is.
export function kind_of(head, name) {
  const text = (from, to) => String.fromCharCode(...head.subarray(from, to));
  if (text(0, 4) === 'RIFF' && text(8, 12) === 'WAVE') return { name: 'WAV', lossless: true };
  if (text(0, 4) === 'fLaC') return { name: 'FLAC', lossless: true };
  if (text(0, 4) === 'OggS') {
    const body = text(28, 36);
    if (body.startsWith('OpusHead')) return { name: 'Opus (Ogg)', lossless: false };
    if (body.includes('vorbis')) return { name: 'Ogg Vorbis', lossless: false };
    return { name: 'Ogg', lossless: false };
  }
  if (text(4, 8) === 'ftyp') return { name: 'MPEG-4 audio (AAC)', lossless: false };
  if (text(0, 3) === 'ID3' || (head[0] === 0xff && (head[1] & 0xe0) === 0xe0)) return { name: 'MP3', lossless: false };
  const extension = /\.([^.]+)$/.exec(name)?.[1]?.toUpperCase();
  return { name: extension ? `.${extension} file` : 'file', lossless: false };
}

// The rate, channels and, for FLAC, bits a compressed file states at its
// start, where it does (an M4A file from FFmpeg keeps them at its end): for
// the notes only, since the browser decodes it whatever they say.
export function coded_format(head, kind) {
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const has = (at, count) => at >= 0 && at + count <= head.length;
  const text = (at, count) => (has(at, count) ? String.fromCharCode(...head.subarray(at, at + count)) : '');
  if (kind.name === 'FLAC' && has(22, 1)) {
    // STREAMINFO, the first metadata block: 20 bits of rate, 3 of channels - 1, 5 of bits - 1.
    return {
      rate: (head[18] << 12) | (head[19] << 4) | (head[20] >> 4),
      channels: ((head[20] >> 1) & 7) + 1,
      bits: (((head[20] & 1) << 4) | (head[21] >> 4)) + 1,
    };
  }
  if (text(0, 4) === 'OggS' && has(27, 1)) {
    const packet = 27 + head[26]; // after the first page's segment table
    if (text(packet, 7) === '\u0001vorbis' && has(packet + 16, 0)) {
      return { rate: view.getUint32(packet + 12, true), channels: head[packet + 11] };
    }
    if (text(packet, 8) === 'OpusHead' && has(packet + 10, 0)) return { rate: 48000, channels: head[packet + 9] };
  }
  if (kind.name === 'MP3') {
    let at = 0;
    if (text(0, 3) === 'ID3' && has(10, 0)) {
      at = 10 + ((head[6] & 127) << 21) + ((head[7] & 127) << 14) + ((head[8] & 127) << 7) + (head[9] & 127);
    }
    for (; has(at, 4); ++at) {
      if (head[at] !== 0xff || (head[at + 1] & 0xe0) !== 0xe0) continue;
      const version = (head[at + 1] >> 3) & 3; // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
      const index = (head[at + 2] >> 2) & 3;
      if (version === 1 || index === 3) continue;
      const rates = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };
      return { rate: rates[version][index], channels: head[at + 3] >> 6 === 3 ? 1 : 2 };
    }
  }
  const box = text(0, head.length).indexOf('mp4a');
  if (kind.name.startsWith('MPEG-4') && box >= 4 && has(box + 32, 0)) {
    return { rate: view.getUint16(box + 28), channels: view.getUint16(box + 20) };
  }
  return null;
}

// A plain-language description of the source, as far as the page knows it:
// `format` from a WAV's format chunk or a compressed file's start, then
// what the browser decoded.
export function describe_source(kind, format, decoded) {
  const parts = [kind.name];
  if (format?.bits) parts.push(`${format.bits}-bit${format.encoding ? ` ${format.encoding}` : ''}`);
  if (format?.rate) parts.push(`${format.rate} Hz`);
  const channels = format?.channels || decoded?.channels;
  if (channels) parts.push(channels === 1 ? 'mono' : `${channels} channels`);
  if (decoded) parts.push(`${decoded.seconds.toFixed(2)} s`);
  return parts.join(', ');
}

// Checks that the page can prepare `file` at `rate` before reading it.
export function check_limits(file, kind, rate) {
  const most = kind.lossless ? limits.lossless_bytes : limits.other_bytes;
  if (file.size > most) {
    throw new Refusal(
      `This ${kind.name} is ${mib(file.size)}: the browser must hold it whole to decode it, and the page ` +
        `prepares ${kind.lossless ? 'WAV and FLAC files' : 'files of this kind'} of up to ${mib(most)} ` +
        `(WAV and FLAC up to ${mib(limits.lossless_bytes)}, other kinds up to ${mib(limits.other_bytes)}, ` +
        `${limits.seconds / 60} minutes at most). Prepare it on the command line with the lines below.`,
    );
  }
  if (rate < limits.lowest_rate || rate > limits.highest_rate) {
    throw new Refusal(
      `The browser resamples only to ${limits.lowest_rate} to ${limits.highest_rate} Hz, not ${rate} Hz: ` +
        'prepare the file on the command line with the lines below.',
    );
  }
}

// A turn of the event loop, so that the page can draw its progress.
const next_frame = () => new Promise((resolve) => setTimeout(resolve, 0));

// The band-limiting filter of the last step, from twice the destination
// rate to it: a Kaiser-windowed sinc that passes up to 0.45 of the
// destination rate and stops from 0.5 (its Nyquist frequency) by 90 dB.
// The browser's own resampler (decodeAudioData at the destination rate)
// let through more of what folds back: 1.5 to 2.5 dB below FFmpeg's on
// tones near the band's edge. Here it only takes the file to twice the
// rate, and what it folds lands above the band, where this filter stops it.
function decimation_filter() {
  const attenuation = 90;
  const transition = 0.025; // of the input rate: 0.45..0.5 of the output rate
  const beta = 0.1102 * (attenuation - 8.7);
  let taps = Math.ceil((attenuation - 8) / (2.285 * 2 * Math.PI * transition)) + 1;
  if (taps % 2 === 0) ++taps;
  const bessel_i0 = (x) => {
    let sum = 1;
    let term = 1;
    for (let k = 1; k < 50; ++k) {
      term *= (x / (2 * k)) ** 2;
      sum += term;
    }
    return sum;
  };
  const cutoff = 0.2375; // of the input rate
  const centre = (taps - 1) / 2;
  const h = new Float64Array(taps);
  let total = 0;
  for (let k = 0; k < taps; ++k) {
    const t = k - centre;
    const sinc = t === 0 ? 2 * cutoff : Math.sin(2 * Math.PI * cutoff * t) / (Math.PI * t);
    const r = t / centre;
    h[k] = sinc * (bessel_i0(beta * Math.sqrt(1 - r * r)) / bessel_i0(beta));
    total += h[k];
  }
  for (let k = 0; k < taps; ++k) h[k] /= total;
  return Float32Array.from(h);
}

// Every second sample of `x` through the filter, in slices, with progress.
async function decimate(x, report) {
  const h = decimation_filter();
  const centre = (h.length - 1) / 2;
  const out = new Float32Array(Math.ceil(x.length / 2));
  const slice = 1 << 17;
  for (let start = 0; start < out.length; start += slice) {
    report(start / out.length);
    const end = Math.min(out.length, start + slice);
    for (let m = start; m < end; ++m) {
      const first = 2 * m - centre;
      let sum = 0;
      if (first >= 0 && first + h.length <= x.length) {
        for (let k = 0; k < h.length; ++k) sum += h[k] * x[first + k];
      } else {
        for (let k = 0; k < h.length; ++k) {
          const i = first + k;
          if (i >= 0 && i < x.length) sum += h[k] * x[i];
        }
      }
      out[m] = sum;
    }
    await next_frame();
  }
  return out;
}

// Decodes, resamples, mixes and quantises `file` for `rate` Hz. `phase(name,
// fraction)` is told of each phase: 'reading', 'decoding' (the browser's
// decoding, and its resampling to twice the rate: one step whose progress
// it does not tell, fraction null), 'mixing', 'resampling', 'quantising'.
// Gives the 16-bit samples and what was done to them; throws a Refusal for
// a file it cannot prepare.
export async function prepare(file, kind, rate, { normalise = false, phase = () => {} } = {}) {
  check_limits(file, kind, rate);
  phase('reading', 0);
  const bytes = await file.arrayBuffer();
  phase('decoding', null);
  const context = new OfflineAudioContext(1, 1, 2 * rate);
  let buffer;
  try {
    buffer = await context.decodeAudioData(bytes);
  } catch {
    throw new Refusal(`${file.name}: ${undecodable}.`);
  }
  const seconds = buffer.length / (2 * rate);
  if (seconds > limits.seconds) {
    throw new Refusal(
      `${file.name} lasts ${(seconds / 60).toFixed(1)} minutes: the page prepares at most ` +
        `${limits.seconds / 60}. Prepare it on the command line with the lines below.`,
    );
  }

  // The mean of the channels, as FFmpeg's -ac 1 and SoX's -c 1 take it.
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c));
  let mixed = channels[0];
  if (channels.length > 1) {
    mixed = new Float32Array(buffer.length);
    const weight = 1 / channels.length;
    const slice = 1 << 20;
    for (let start = 0; start < buffer.length; start += slice) {
      phase('mixing', start / buffer.length);
      const end = Math.min(buffer.length, start + slice);
      for (let i = start; i < end; ++i) {
        let sum = 0;
        for (const channel of channels) sum += channel[i];
        mixed[i] = sum * weight;
      }
      await next_frame();
    }
  }
  channels.length = 0;
  const mono = await decimate(mixed, (fraction) => phase('resampling', fraction));
  mixed = null;
  let peak = 0;
  for (let i = 0; i < mono.length; ++i) {
    const size = Math.abs(mono[i]);
    if (size > peak) peak = size;
  }

  // Rounded to the nearest 16-bit step, without dither: zelk keeps 12 bits,
  // and dither measured no better (see README, In the browser).
  const gain = normalise && peak > 0 ? normalised_peak / peak : 1;
  const samples = new Int16Array(mono.length);
  let clipped = 0;
  const slice = 1 << 20;
  for (let start = 0; start < mono.length; start += slice) {
    phase('quantising', start / mono.length);
    const end = Math.min(mono.length, start + slice);
    for (let i = start; i < end; ++i) {
      let value = Math.round(mono[i] * gain * 32768);
      if (value > 32767 || value < -32768) {
        ++clipped;
        value = value > 0 ? 32767 : -32768;
      }
      samples[i] = value;
    }
    await next_frame();
  }
  return { samples, rate, channels: buffer.numberOfChannels, seconds, peak, gain, clipped };
}

// The terminal's way to the same file: FFmpeg decodes every kind the page
// does, resamples band-limited and writes the canonical 16-bit WAV (zelk's
// own line for it, `preparing_command(source, rate)`); a peak normalisation
// takes a second pass, with SoX. Then zelk at equal rates. `word(name)`
// gives a name as one word for the shell. zelk's line names its WAV as the
// page names `prepared`: the source's stem, then "-<rate>.wav".
export function command_lines({ source, prepared, pcm, rate, quality, normalise, word, preparing_command }) {
  const lines = [];
  if (normalise) {
    const temporary = prepared.replace(/\.wav$/, '-float.wav');
    lines.push(
      `ffmpeg -i ${word(source)} -ac 1 -ar ${rate} -c:a pcm_f32le -fflags +bitexact -map_metadata -1 ${word(temporary)}`,
      `sox -D ${word(temporary)} -b 16 ${word(prepared)} gain -n -0.1`,
    );
  } else {
    lines.push(preparing_command(source, rate));
  }
  lines.push(`zelk ${quality ? '-q ' : ''}${word(prepared)} ${word(pcm)} -f=${rate}`);
  return lines;
}
