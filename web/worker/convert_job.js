// One conversion: zelk on the picked file (or zelk -p on the frames the
// browser decoded from it, which also gives the prepared WAV file), then
// zelk-decode on what zelk wrote, for a stream short enough to hold its
// preview; with the pictures of both, made from the bytes as the programs
// read and write them.
import { BlockReader, read_head } from './blocks.js';
import { argument_for, destination_name } from './names.js';
import { DiskSink, make_sink } from './sinks.js';
import { WavEnvelope } from '../samples.js';
import * as protocol from '../protocol.js';
import { search_pool } from './search_pool.js';
import { FrameReader, Zelk } from './zelk_module.js';

// The search workers of -q: as many as the browser has processors, and at
// most one for each 256 MiB the device has (navigator.deviceMemory, in GiB;
// a worker holds a few MB, and npm run speed measures the whole browser
// with all of them), or as many as "?workers=" in the page's address asks.
// With one, the search runs in this worker, as on one thread.
function search_workers() {
  const asked = Number(new URLSearchParams(self.location.search).get('workers'));
  if (Number.isInteger(asked) && asked > 0) return Math.min(asked, 64);
  const processors = navigator.hardwareConcurrency || 1;
  const memory = navigator.deviceMemory ? Math.max(1, Math.floor(navigator.deviceMemory * 4)) : 4;
  return Math.max(1, Math.min(processors, memory, 64));
}

// The longest preview made: zelk-decode's WAV is 4 bytes per code byte, so
// this is a stream of 16 MiB, 33,554,432 samples (35 minutes at 15625 Hz).
const preview_limit = 64 << 20;

// zelk-decode's WAV of a stream of `pcm_size` bytes: its header, then 4
// bytes per byte of codes.
function preview_size(zelk, pcm_size) {
  return zelk.data_offset() + 4 * pcm_size;
}

// The envelope of a whole WAV file (a File or Blob) whose samples start at
// `data_offset`, read in blocks.
function wav_envelope(blob, data_offset, block_align, bits) {
  const envelope = new WavEnvelope(blob.size, data_offset, block_align, bits);
  const reader = new BlockReader(blob, (start, block) => envelope.take(start, block));
  const skip = new Uint8Array(1 << 20);
  while (!envelope.complete() && reader.read(skip) > 0) {
    // read for the envelope only
  }
  return envelope.result();
}

// How zelk reads the file's header, for the page to decide whether to
// prepare it first.
export async function inspect({ file }) {
  const zelk = await Zelk.create();
  const head = read_head(file, 1 << 16);
  const { taken, fields } = zelk.read_header(head);
  return protocol.inspected(taken, fields, head, zelk.wav_format(head));
}

// The prepared source (zelk -p's preparation of the decoded frames) as a
// canonical 16-bit mono WAV file, the download and the source of the
// picture: its header now, for `frames` at `rate` Hz, and its samples as
// the conversion's preparation makes them (Zelk.zelk_prepared), so that one
// preparation gives both the .pcm and this file. `seen(start, bytes)` is
// told of each write.
async function prepared_file(zelk, frames, rate, seen) {
  const data_size = zelk.prepared_size(frames, rate);
  const head = zelk.wav_header(rate, data_size);
  const sink = await make_sink('prepared.wav', seen);
  sink.write(head);
  // The file, closed, once the conversion has ended; whole only if it read
  // every sample.
  const file = async (name) => new File([await sink.blob('audio/wav')], name, { type: 'audio/wav' });
  return { head, size: head.length + data_size, sink, file, whole: () => sink.size === head.length + data_size };
}

export async function convert({ file: picked, rate: rate_text, quality, prepared }, post, cancelled) {
  const started_at = performance.now();
  const zelk = await Zelk.create();
  const frames = prepared ? new FrameReader(prepared.channels, prepared.source_rate, prepared.gain) : null;
  const source_name = picked.name;
  const dest_name = prepared?.dest_name ?? destination_name(source_name);
  const rate_option = rate_text === '' ? '' : `-f=${rate_text}`;
  const rate = zelk.rate(rate_option);
  const data_offset = zelk.data_offset();
  // The source's picture is made from its bytes as zelk reads them, or as
  // the preparation makes them.
  let source_envelope = null;
  const take = (start, block) => source_envelope?.take(start, block);
  const prepared_wav = prepared ? await prepared_file(zelk, frames, rate, take) : null;
  const header = zelk.read_header(prepared ? prepared_wav.head : read_head(picked, data_offset), rate);
  const { fields } = header;
  const source_size = prepared ? prepared_wav.size : picked.size;
  if (header.taken) source_envelope = new WavEnvelope(source_size, data_offset, fields.block_align, fields.bits);
  if (prepared) source_envelope?.take(0, prepared_wav.head);

  // zelk, on the file as it is, read in blocks.
  const reader = prepared ? null : new BlockReader(picked, take, true);
  const pcm_sink = await make_sink('output.pcm');
  const data_bytes = Math.max(0, source_size - data_offset);
  // Progress four times a second: each message has the page lay out the
  // report again, and on one processor that work is the conversion's time
  // (every 50 ms made -q with one worker about a tenth slower).
  const progress_ms = 250;
  let chunks_done = 0;
  let last_post = 0;
  let converting_at = 0;
  const chunk_done = () => {
    ++chunks_done;
    const now = performance.now();
    if (now - last_post > progress_ms && data_bytes > 0) {
      last_post = now;
      const fraction = Math.min(1, (chunks_done * header.chunk_size) / data_bytes);
      const codes = zelk.run ? zelk.codes(zelk.run) : null;
      post(protocol.progress(0.9 * fraction, zelk.printed(), codes && { ...codes, ms: now - converting_at }));
    }
  };
  const args = ['zelk'];
  if (quality && !prepared) args.push('-q');
  args.push(argument_for(source_name), argument_for(dest_name));
  if (prepared) args.push('-p', ...(quality ? ['-q'] : []));
  if (rate_option !== '') args.push(rate_option);
  const workers = quality ? search_workers() : 1;
  const search =
    workers > 1 && header.chunk_size > 0
      ? { pool: await search_pool(workers), chunks: Math.ceil(data_bytes / header.chunk_size) }
      : null;
  converting_at = performance.now();
  const run = {
    quality,
    rate,
    source_name: argument_for(source_name),
    dest_name: argument_for(dest_name),
    sink: pcm_sink,
    chunk_done,
    cancelled,
    search,
  };
  // With the prepared source, zelk -p on the decoded frames, its prepared
  // samples written to the prepared WAV file as they are made.
  const status = prepared
    ? await zelk.zelk_prepared({ ...run, frames, take_prepared: (bytes) => prepared_wav.sink.write(bytes) })
    : await zelk.zelk({ ...run, reader });
  const converted_at = performance.now();
  const report = zelk.printed();
  const pcm = await pcm_sink.blob('application/octet-stream'); // closed, in every case
  const file = prepared ? await prepared_wav.file(prepared.name) : picked;
  const result = {
    status,
    report,
    command: args.map((arg) => zelk.shell_quoted(arg)).join(' '),
    source_name,
    dest_name,
    prepared: prepared && prepared_wav.whole() ? file : null,
    stored: pcm_sink instanceof DiskSink ? 'disk' : 'memory',
    convert_ms: converted_at - converting_at,
    workers: search ? workers : 1,
  };
  if (status !== 0) {
    // Refused, failed or cancelled (status null).
    return protocol.done({ ...result, total_ms: performance.now() - started_at });
  }
  post(protocol.progress(0.9, report));

  // zelk-decode on zelk's output: what the machine plays.
  const preview_name = `${dest_name.replace(/\.pcm$/, '')}-preview.wav`;
  let preview = null;
  let decode_report = '';
  let decode_status = null;
  let preview_envelope = null;
  const decoding_at = performance.now();
  if (preview_size(zelk, pcm.size) <= preview_limit) {
    preview_envelope = new WavEnvelope(preview_size(zelk, pcm.size), data_offset, 2, 16);
    const preview_sink = await make_sink('preview.wav', (start, bytes) => preview_envelope.take(start, bytes));
    decode_status = zelk.decode({
      rate,
      source_name: argument_for(dest_name),
      dest_name: argument_for(preview_name),
      size: pcm.size,
      reader: new BlockReader(pcm),
      sink: preview_sink,
    });
    decode_report = zelk.printed();
    const preview_blob = await preview_sink.blob('audio/wav');
    if (decode_status === 0) preview = preview_blob;
  }
  const decoded_at = performance.now();
  post(protocol.progress(0.95, report));

  // Read again only if the programs did not read or write every sample.
  const picture = {
    fields,
    data_offset, // of the source and of the preview, both WAV files zelk reads
    source:
      source_envelope && source_envelope.complete()
        ? source_envelope.result()
        : wav_envelope(file, data_offset, fields.block_align, fields.bits),
    preview: null,
  };
  if (preview) {
    picture.preview = preview_envelope.complete()
      ? preview_envelope.result()
      : wav_envelope(preview, data_offset, 2, 16);
  }
  const pictured_at = performance.now();
  return protocol.done({
    ...result,
    pcm,
    preview,
    preview_name,
    preview_rate: preview ? rate : 0,
    preview_size: preview_size(zelk, pcm.size),
    preview_limit,
    preview_report: decode_report,
    preview_status: decode_status,
    picture,
    total_ms: performance.now() - started_at,
    decode_ms: decoded_at - decoding_at,
    picture_ms: pictured_at - decoded_at,
  });
}
