// Preparing a file zelk cannot read as it is: the browser decodes it at its
// own rate, and zelk's core in the worker prepares the frames as zelk -p
// does (mixed to mono, resampled band-limited to the destination rate,
// rounded to 16 bits), so that the page's stream is the command line's. In
// the page, not the worker: workers have no audio contexts.//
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
  // The rates an OfflineAudioContext takes, to decode at.
  lowest_rate: 3000,
  highest_rate: 768000,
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
export function check_limits(file, kind) {
  const most = kind.lossless ? limits.lossless_bytes : limits.other_bytes;
  if (file.size > most) {
    throw new Refusal(
      `This ${kind.name} is ${mib(file.size)}: the browser must hold it whole to decode it, and the page ` +
        `prepares ${kind.lossless ? 'WAV and FLAC files' : 'files of this kind'} of up to ${mib(most)} ` +
        `(WAV and FLAC up to ${mib(limits.lossless_bytes)}, other kinds up to ${mib(limits.other_bytes)}, ` +
        `${limits.seconds / 60} minutes at most). Prepare it on the command line with the lines below.`,
    );
  }
}

// The frames of a WAV file of integer PCM, read by the page itself: the
// browser's decoder scales positive 16- and 24-bit samples by 1/32767 and
// 1/8388607, negative ones by 1/32768 and 1/8388608, which moves some
// prepared samples by a step from what zelk -p reads. Here sample s of b
// bits is s / 2^(b-1) (an unsigned 8-bit b as (b - 128) / 128), exact in a
// float up to 24 bits; 32-bit samples keep 24 bits. A data chunk cut short
// gives the frames it holds. Null for any other WAV (floats, compressed
// forms), which the browser decodes.
export function wav_pcm_frames(bytes) {
  const view = new DataView(bytes);
  const text = (at) => String.fromCharCode(...new Uint8Array(bytes, at, 4));
  if (bytes.byteLength < 12 || text(0, 4) !== 'RIFF' || text(8) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= bytes.byteLength; ) {
    const id = text(at);
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ' && size >= 16 && at + 24 <= bytes.byteLength) {
      let tag = view.getUint16(at + 8, true);
      if (tag === 0xfffe && size >= 26 && at + 34 <= bytes.byteLength) tag = view.getUint16(at + 32, true);
      format = {
        tag,
        channels: view.getUint16(at + 10, true),
        rate: view.getUint32(at + 12, true),
        align: view.getUint16(at + 20, true),
        bits: view.getUint16(at + 22, true),
      };
    }
    if (id === 'data') {
      const { tag, channels, rate, align, bits } = format ?? {};
      const width = [8, 16, 24, 32].includes(bits) ? bits / 8 : 0;
      if (tag !== 1 || channels < 1 || width === 0 || align !== width * channels) return null;
      const start = at + 8;
      const frames = Math.floor(Math.min(size, bytes.byteLength - start) / align);
      const scale = 2 ** -(bits - 1);
      const read = [
        null,
        (i) => (view.getUint8(i) - 128) / 128,
        (i) => view.getInt16(i, true) * scale,
        (i) => ((view.getUint8(i) | (view.getUint8(i + 1) << 8) | (view.getInt8(i + 2) << 16)) * scale),
        (i) => view.getInt32(i, true) * scale,
      ][width];
      const out = [];
      for (let c = 0; c < channels; ++c) {
        const channel = new Float32Array(frames);
        for (let f = 0, i = start + c * width; f < frames; ++f, i += align) channel[f] = read(i);
        out.push(channel);
      }
      return { channels: out, rate };
    }
    at += 8 + size + (size & 1);
  }
  return null;
}

// Decodes `file` at its own rate (a WAV file of integer PCM the page reads
// itself), `format.rate` when the page read it from
// the file's start (a WAV's format chunk, FLAC's STREAMINFO, the first
// Vorbis or Opus header, the first MP3 frame), so that the browser does not
// resample it: decodeAudioData resamples to its context's rate. A file
// whose rate the page could not read is decoded at 48000 Hz. zelk's core
// (zelk -p's preparation, in the worker) mixes, resamples and rounds the
// frames. Gives the channels (32-bit floats) and the gain that normalising
// applies; throws a Refusal for a file it cannot decode. `phase(name,
// fraction)` is told of 'reading' and 'decoding' (fraction null).
export async function prepare(file, kind, rate, format, { normalise = false, phase = () => {} } = {}) {
  check_limits(file, kind);
  const read_rate = format?.rate > 0 ? format.rate : 0;
  const source_rate = read_rate || 48000;
  if (source_rate < limits.lowest_rate || source_rate > limits.highest_rate) {
    throw new Refusal(
      `The browser decodes only at ${limits.lowest_rate} to ${limits.highest_rate} Hz, and this file is at ` +
        `${source_rate} Hz: prepare it on the command line with the lines below.`,
    );
  }
  phase('reading', 0);
  const bytes = await file.arrayBuffer();
  phase('decoding', null);
  let channels = null;
  const pcm = kind.name === 'WAV' ? wav_pcm_frames(bytes) : null;
  if (pcm && pcm.rate === source_rate) {
    ({ channels } = pcm);
  } else {
    const context = new OfflineAudioContext(1, 1, source_rate);
    let buffer;
    try {
      buffer = await context.decodeAudioData(bytes);
    } catch {
      throw new Refusal(`${file.name}: ${undecodable}.`);
    }
    channels = [];
    for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c));
  }
  const seconds = channels[0].length / source_rate;
  if (seconds > limits.seconds) {
    throw new Refusal(
      `${file.name} lasts ${(seconds / 60).toFixed(1)} minutes: the page prepares at most ` +
        `${limits.seconds / 60}. Prepare it on the command line with the lines below.`,
    );
  }
  let peak = 0;
  for (const channel of channels) {
    for (let i = 0; i < channel.length; ++i) {
      const size = Math.abs(channel[i]);
      if (size > peak) peak = size;
    }
  }
  const gain = normalise && peak > 0 ? normalised_peak / peak : 1;
  // The core clamps what lies beyond full scale.
  let clipped = 0;
  if (gain * peak > 1) {
    for (const channel of channels) {
      for (let i = 0; i < channel.length; ++i) if (Math.abs(channel[i] * gain) > 1) ++clipped;
    }
  }
  // The page's own arrays go to the worker without a copy; the browser's
  // stay with their AudioBuffer.
  const transfer = pcm && channels === pcm.channels ? channels.map((channel) => channel.buffer) : [];
  return { channels, source_rate, rate_read: read_rate > 0, seconds, peak, gain, clipped, transfer };
}

// The terminal's way to the same file: zelk -p, which reads the file with
// libsndfile and prepares it as the page does. A peak normalisation, which
// zelk does not make, takes FFmpeg and SoX first (the page's normalising
// gain is taken from the source's peak, theirs from the resampled one's),
// then zelk at equal rates. `word(name)` gives a name as one word for the
// shell. libsndfile reads none of MPEG-4 audio, nor kinds the page does not
// know: FFmpeg prepares those (zelk's own line for it,
// `preparing_command(source, rate)`).
export function command_lines({ source, prepared, pcm, rate, quality, normalise, word, preparing_command, kind }) {
  const sndfile_reads = kind && !kind.name.startsWith('MPEG-4') && !kind.name.endsWith('file');
  if (!normalise && sndfile_reads) return [`zelk ${word(source)} ${word(pcm)} -p${quality ? ' -q' : ''} -f=${rate}`];
  if (!normalise) return [preparing_command(source, rate), `zelk ${quality ? '-q ' : ''}${word(prepared)} ${word(pcm)} -f=${rate}`];
  const temporary = prepared.replace(/\.wav$/, '-float.wav');
  return [
    `ffmpeg -i ${word(source)} -ac 1 -ar ${rate} -c:a pcm_f32le -fflags +bitexact -map_metadata -1 ${word(temporary)}`,
    `sox -D ${word(temporary)} -b 16 ${word(prepared)} gain -n -0.1`,
    `zelk ${quality ? '-q ' : ''}${word(prepared)} ${word(pcm)} -f=${rate}`,
  ];
}
