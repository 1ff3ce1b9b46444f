// The page's worker: runs zelk, then zelk-decode on what zelk wrote, each as
// the whole program in a fresh WebAssembly module, so that the page stays
// responsive however long the file. Nothing here is fetched after start-up:
// the module is compiled once, from the copy loaded when the page opened.
'use strict';
importScripts('zelk.js');

let compiled = null;

const started = fetch('zelk.wasm')
  .then((response) => {
    if (!response.ok) throw new Error(`zelk.wasm: ${response.status}`);
    return response.arrayBuffer();
  })
  .then((bytes) => WebAssembly.compile(bytes))
  .then((module) => {
    compiled = module;
    postMessage({ type: 'ready' });
  })
  .catch((error) => postMessage({ type: 'broken', message: String(error) }));

// A fresh module whose standard output goes, byte by byte, to `output`.
function make_module(output) {
  return createZelk({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
    stdout: output,
    stderr: () => {},
    print: () => {},
    printErr: () => {},
  });
}

// The header fields the picture and the progress bar need; zelk itself
// decides whether the file is acceptable.
function header_fields(bytes) {
  if (bytes.length < 44) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return {
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    block_align: view.getUint16(32, true),
    bits: view.getUint16(34, true),
  };
}

// Names as the command line gets them: one that starts like an option is
// given with ./ before it, as one would in a shell.
function argument_for(name) {
  return /^[-/]/.test(name) ? `./${name}` : name;
}

function destination_name(source_name) {
  const stem = source_name.replace(/\.[^.]*$/, '');
  const name = `${stem === '' ? source_name : stem}.pcm`;
  return name === source_name ? `${source_name}.pcm` : name;
}

const bins = 2000;

// Lowest and highest sample of each of `bins` equal stretches of time, on
// -1..1. `read(first, count)` gives samples first..first+count-1.
function envelope(frame_count, read) {
  const low = new Float32Array(bins).fill(0);
  const high = new Float32Array(bins).fill(0);
  if (frame_count === 0) return { low, high };
  const piece = 1 << 20;
  for (let first = 0; first < frame_count; first += piece) {
    const samples = read(first, Math.min(piece, frame_count - first));
    for (let i = 0; i < samples.length; ++i) {
      const bin = Math.min(bins - 1, Math.floor(((first + i) * bins) / frame_count));
      const value = samples[i];
      if (value < low[bin]) low[bin] = value;
      if (value > high[bin]) high[bin] = value;
    }
  }
  return { low, high };
}

// The source's samples on -1..1: the first sample of each frame, 8-bit
// unsigned or 16-bit signed, from the end of the header to the end of the
// file, as zelk reads them.
function source_envelope(file, fields) {
  const reader = new FileReaderSync();
  const width = fields.bits / 8;
  const frames = Math.floor((file.size - 44) / fields.block_align);
  return {
    frames,
    ...envelope(frames, (first, count) => {
      const start = 44 + first * fields.block_align;
      const bytes = new Uint8Array(
        reader.readAsArrayBuffer(file.slice(start, start + count * fields.block_align)),
      );
      const samples = new Float32Array(Math.floor(bytes.length / fields.block_align));
      for (let i = 0, at = 0; i < samples.length; ++i, at += fields.block_align) {
        samples[i] =
          width === 1
            ? (bytes[at] - 128) / 128
            : (((bytes[at] | (bytes[at + 1] << 8)) << 16) >> 16) / 32768;
      }
      return samples;
    }),
  };
}

// The decoded preview: 16-bit samples after the 44-byte header.
function preview_envelope(wav) {
  const frames = Math.floor((wav.length - 44) / 2);
  const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  return {
    frames,
    ...envelope(frames, (first, count) => {
      const samples = new Float32Array(count);
      for (let i = 0; i < count; ++i) samples[i] = view.getInt16(44 + 2 * (first + i), true) / 32768;
      return samples;
    }),
  };
}

// Text from the program's output bytes, sent on at most every 50 ms.
class Output {
  constructor(kind) {
    this.kind = kind;
    this.bytes = [];
    this.sent = 0;
    this.last = 0;
    this.dots = -1; // dots after "converting.", -1 before it
    this.decoder = new TextDecoder();
  }
  add(byte) {
    this.bytes.push(byte);
    if (this.dots >= 0 && byte === 0x2e) ++this.dots;
    else if (this.dots < 0 && this.ends_with('converting.')) this.dots = 0;
  }
  ends_with(text) {
    const n = text.length;
    if (this.bytes.length < n) return false;
    for (let i = 0; i < n; ++i) {
      if (this.bytes[this.bytes.length - n + i] !== text.charCodeAt(i)) return false;
    }
    return true;
  }
  text() {
    return this.decoder.decode(new Uint8Array(this.bytes));
  }
}

async function convert({ file, rate, quality }) {
  const started_at = performance.now();
  const source_name = file.name || 'source.wav';
  const dest_name = destination_name(source_name);
  const head = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(0, 44)));
  const fields = header_fields(head);
  const rate_option = rate === '' ? '' : `-f=${rate}`;

  // zelk, on the picked file as it is: mounted, not copied.
  const output = new Output('zelk');
  let expected_dots = 0;
  let last_post = 0;
  const zelk = await make_module((byte) => {
    output.add(byte);
    const now = performance.now();
    if (now - last_post > 50) {
      last_post = now;
      const fraction = expected_dots > 0 ? Math.min(1, output.dots / expected_dots) : 0;
      postMessage({ type: 'progress', fraction: 0.9 * fraction, report: output.text() });
    }
  });
  if (fields && fields.block_align > 0) {
    const chunk = zelk.ccall(
      'web_chunk_size',
      'number',
      ['number', 'number', 'string'],
      [fields.block_align, fields.rate, rate_option],
    );
    if (chunk > 0) expected_dots = Math.ceil(Math.max(0, file.size - 44) / chunk);
  }
  const FS = zelk.FS;
  FS.mkdir('/picked');
  FS.mount(FS.filesystems.WORKERFS, { files: [file] }, '/picked');
  FS.mkdir('/work');
  FS.chdir('/work');
  FS.symlink(`/picked/${file.name}`, `/work/${source_name}`);
  const args = ['zelk'];
  if (quality) args.push('-q');
  args.push(argument_for(source_name), argument_for(dest_name));
  if (rate_option !== '') args.push(rate_option);
  const converting_at = performance.now();
  const status = zelk.callMain(args);
  const converted_at = performance.now();
  const report = output.text();
  const result = {
    type: 'done',
    status,
    report,
    command: args.join(' '),
    dest_name,
    convert_ms: converted_at - converting_at,
  };
  if (status !== 0) {
    postMessage({ ...result, total_ms: performance.now() - started_at });
    return;
  }
  const pcm = FS.readFile(`/work/${dest_name}`);
  postMessage({ type: 'progress', fraction: 0.9, report });

  // zelk-decode on zelk's output, in a module of its own: what the machine plays.
  const decode_output = new Output('zelk-decode');
  const decoder = await make_module((byte) => decode_output.add(byte));
  decoder.FS.mkdir('/work');
  decoder.FS.chdir('/work');
  decoder.FS.writeFile(`/work/${dest_name}`, pcm);
  const preview_name = `${dest_name.replace(/\.pcm$/, '')}-preview.wav`;
  const decode_args = ['zelk-decode', argument_for(dest_name), argument_for(preview_name)];
  if (rate_option !== '') decode_args.push(rate_option);
  const decode_status = decoder.callMain(decode_args);
  const preview = decode_status === 0 ? decoder.FS.readFile(`/work/${preview_name}`) : null;
  postMessage({ type: 'progress', fraction: 0.95, report });

  const picture = {
    fields,
    source: source_envelope(file, fields),
    preview: preview ? preview_envelope(preview) : null,
  };
  const transfer = [pcm.buffer];
  if (preview) transfer.push(preview.buffer);
  postMessage(
    {
      ...result,
      pcm,
      preview,
      preview_name,
      preview_report: decode_output.text(),
      preview_status: decode_status,
      picture,
      total_ms: performance.now() - started_at,
    },
    transfer,
  );
}

onmessage = (event) => {
  started
    .then(() => convert(event.data))
    .catch((error) => postMessage({ type: 'failed', message: String(error && error.stack ? error.stack : error) }));
};
