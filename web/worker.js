// The page's worker: runs zelk, then zelk-decode on what zelk wrote, each as
// the whole program in a fresh WebAssembly module, so that the page stays
// responsive however long the file. Nothing here is fetched after start-up:
// the module is compiled once, from the copy loaded when the page opened.
//
// Nothing is held whole: the picked file is read in blocks, what the programs
// write goes into Blobs in pieces, and the preview is made only for a stream
// short enough to hold.
'use strict';
importScripts('zelk.js');

// The compiled module, or the failure to make it. A failure is remembered
// until the next conversion asks, which tries again.
let loading = null;
function load() {
  if (!loading) {
    loading = fetch('zelk.wasm')
      .then((response) => {
        if (!response.ok) throw new Error(`zelk.wasm: ${response.status} ${response.statusText}`);
        return response.arrayBuffer();
      })
      .then((bytes) => WebAssembly.compile(bytes));
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

load().then(
  () => postMessage({ type: 'ready' }),
  (error) => postMessage({ type: 'broken', message: String(error) }),
);

// A fresh module whose standard output goes, byte by byte, to `output`.
// Rejects if the compiled module cannot be instantiated or the runtime aborts.
function make_module(compiled, output) {
  return new Promise((resolve, reject) => {
    createZelk({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled), reject);
        return {};
      },
      onAbort: (what) => reject(new Error(`zelk stopped: ${what}`)),
      stdout: output,
      stderr: () => {},
      print: () => {},
      printErr: () => {},
    }).then(resolve, reject);
  });
}

// What a program writes to its destination, kept as a Blob built from pieces
// of a fixed size: the browser holds (or pages out) the pieces, and the
// worker never holds more than one.
class BlobSink {
  constructor() {
    this.parts = [];
    this.piece = new Uint8Array(16 << 20);
    this.used = 0;
    this.size = 0;
  }
  write(bytes) {
    for (let at = 0; at < bytes.length; ) {
      const count = Math.min(bytes.length - at, this.piece.length - this.used);
      this.piece.set(bytes.subarray(at, at + count), this.used);
      this.used += count;
      at += count;
      if (this.used === this.piece.length) this.flush();
    }
    this.size += bytes.length;
  }
  flush() {
    // The Blob takes a copy, so the piece is used again.
    if (this.used > 0) this.parts.push(new Blob([this.piece.subarray(0, this.used)]));
    this.used = 0;
  }
  blob(type) {
    this.flush();
    this.piece = null;
    return new Blob(this.parts, { type });
  }
}

// `path` in the module's file system as a character device that feeds
// `sink`. The programs open their destination without truncating it, write
// it from start to end and truncate only a regular file, so a device takes
// exactly the bytes a file would.
let next_device = 0;
function sink_at(FS, path, sink) {
  const device = FS.makedev(64, next_device++);
  FS.registerDevice(device, {
    open() {},
    close() {},
    read() {
      throw new FS.ErrnoError(28); // EINVAL: written only
    },
    write(stream, buffer, offset, length) {
      sink.write(new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length));
      return length;
    },
  });
  FS.mkdev(path, 0o666, device);
}

// WORKERFS reads the picked file straight from the browser, piece by piece,
// but each read is slow to set up and zelk reads a quarter of a megabyte at a
// time: reads are served from 8 MiB blocks instead, three times faster.
function read_in_blocks(FS) {
  const ops = FS.filesystems.WORKERFS.stream_ops;
  const reader = new FileReaderSync();
  const block_size = 8 << 20;
  let start = 0;
  let block = null;
  ops.read = (stream, buffer, offset, length, position) => {
    const size = stream.node.size;
    let done = 0;
    while (done < length && position + done < size) {
      const at = position + done;
      if (!block || at < start || at >= start + block.length || stream.node !== block.node) {
        start = at - (at % block_size);
        block = new Uint8Array(reader.readAsArrayBuffer(stream.node.contents.slice(start, start + block_size)));
        block.node = stream.node;
      }
      const from = at - start;
      const count = Math.min(length - done, block.length - from);
      buffer.set(block.subarray(from, from + count), offset + done);
      done += count;
    }
    return done;
  };
}

// The header fields the picture and the progress bar need; zelk itself
// decides whether the file is acceptable. A header-only file (40 bytes or
// more) has them all; null for a file too short to hold them.
function header_fields(bytes) {
  if (bytes.length < 36) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return {
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    block_align: view.getUint16(32, true),
    bits: view.getUint16(34, true),
  };
}

// An argument as a POSIX shell must be given it to pass it unchanged:
// as it is when it holds only characters no shell treats specially, else in
// single quotes, with each single quote written '\''.
function shell_word(argument) {
  if (/^[A-Za-z0-9._\-+=/]+$/.test(argument)) return argument;
  return `'${argument.replace(/'/g, "'\\''")}'`;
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
// -1..1. `read(first, count)` gives the raw values of samples
// first..first+count-1; a raw value v stands for (v - bias) / scale.
function envelope(frame_count, read, bias, scale) {
  const low = new Float32Array(bins);
  const high = new Float32Array(bins);
  if (frame_count === 0) return { low, high };
  const piece = 4 << 20;
  let bin = 0;
  let bin_end = Math.ceil(frame_count / bins); // first frame of the next bin
  let lowest = Infinity;
  let highest = -Infinity;
  const close_bin = () => {
    if (lowest <= highest) {
      low[bin] = (lowest - bias) / scale;
      high[bin] = (highest - bias) / scale;
    }
    lowest = Infinity;
    highest = -Infinity;
    ++bin;
    bin_end = Math.ceil(((bin + 1) * frame_count) / bins);
  };
  for (let first = 0; first < frame_count; first += piece) {
    const values = read(first, Math.min(piece, frame_count - first));
    for (let i = 0; i < values.length; ) {
      while (first + i >= bin_end) close_bin();
      const stop = Math.min(values.length, bin_end - first);
      let lo = lowest;
      let hi = highest;
      for (; i < stop; ++i) {
        const value = values[i];
        if (value < lo) lo = value;
        if (value > hi) hi = value;
      }
      lowest = lo;
      highest = hi;
    }
  }
  while (bin < bins) close_bin();
  return { low, high };
}

// The samples of a WAV file (a File or Blob): the first sample of each
// frame, 8-bit unsigned or 16-bit signed, from the end of the 44-byte header
// to the end of the file, as zelk reads them. Read in pieces.
function wav_envelope(file, fields) {
  const reader = new FileReaderSync();
  const align = fields.block_align;
  const frames = align > 0 ? Math.max(0, Math.floor((file.size - 44) / align)) : 0;
  const read = (first, count) => {
    const start = 44 + first * align;
    const buffer = reader.readAsArrayBuffer(file.slice(start, start + count * align));
    if (fields.bits === 8 && align === 1) return new Uint8Array(buffer);
    if (fields.bits === 16 && align === 2) return new Int16Array(buffer, 0, buffer.byteLength >> 1);
    const view = new DataView(buffer);
    const values = new Int32Array(Math.floor(buffer.byteLength / align));
    for (let i = 0; i < values.length; ++i) {
      values[i] = fields.bits === 8 ? view.getUint8(i * align) : view.getInt16(i * align, true);
    }
    return values;
  };
  const [bias, scale] = fields.bits === 8 ? [128, 128] : [0, 32768];
  return { frames, ...envelope(frames, read, bias, scale) };
}

// What a program prints, byte by byte, and the progress dots zelk prints
// after "converting.", one per piece of the source it has converted.
class Output {
  constructor() {
    this.bytes = [];
    this.dots = -1; // -1 until "converting." is printed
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

// The longest preview made: zelk-decode's WAV is 4 bytes per code byte, so
// this is a stream of 16 MiB, 33,554,432 samples (35 minutes at 15625 Hz).
const preview_limit = 64 << 20;

function preview_size(pcm_size) {
  return 44 + 4 * pcm_size;
}

function read_wav_rate(blob) {
  const head = new FileReaderSync().readAsArrayBuffer(blob.slice(0, 44));
  return head.byteLength >= 28 ? new DataView(head).getUint32(24, true) : 0;
}

async function convert({ file, rate, quality }) {
  const started_at = performance.now();
  const compiled = await load();
  const source_name = file.name;
  const dest_name = destination_name(source_name);
  const head = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(0, 44)));
  const fields = header_fields(head);
  const rate_option = rate === '' ? '' : `-f=${rate}`;

  // zelk, on the picked file as it is: mounted, not copied.
  const output = new Output();
  let expected_dots = 0;
  let last_post = 0;
  const zelk = await make_module(compiled, (byte) => {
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
  read_in_blocks(FS);
  FS.mkdir('/work');
  FS.chdir('/work');
  FS.symlink(`/picked/${file.name}`, `/work/${source_name}`);
  const pcm_sink = new BlobSink();
  sink_at(FS, `/work/${dest_name}`, pcm_sink);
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
    command: args.map(shell_word).join(' '),
    dest_name,
    convert_ms: converted_at - converting_at,
  };
  if (status !== 0) {
    postMessage({ ...result, total_ms: performance.now() - started_at });
    return;
  }
  const pcm = pcm_sink.blob('application/octet-stream');
  postMessage({ type: 'progress', fraction: 0.9, report });

  // zelk-decode on zelk's output, in a module of its own: what the machine
  // plays, for a stream short enough to hold its preview.
  const preview_name = `${dest_name.replace(/\.pcm$/, '')}-preview.wav`;
  let preview = null;
  let decode_output = null;
  let decode_status = null;
  const decoding_at = performance.now();
  if (preview_size(pcm.size) <= preview_limit) {
    decode_output = new Output();
    const decoder = await make_module(compiled, (byte) => decode_output.add(byte));
    const DFS = decoder.FS;
    DFS.mkdir('/written');
    DFS.mount(DFS.filesystems.WORKERFS, { blobs: [{ name: dest_name, data: pcm }] }, '/written');
    read_in_blocks(DFS);
    DFS.mkdir('/work');
    DFS.chdir('/work');
    DFS.symlink(`/written/${dest_name}`, `/work/${dest_name}`);
    const preview_sink = new BlobSink();
    sink_at(DFS, `/work/${preview_name}`, preview_sink);
    const decode_args = ['zelk-decode', argument_for(dest_name), argument_for(preview_name)];
    if (rate_option !== '') decode_args.push(rate_option);
    decode_status = decoder.callMain(decode_args);
    if (decode_status === 0) preview = preview_sink.blob('audio/wav');
  }
  const decoded_at = performance.now();
  postMessage({ type: 'progress', fraction: 0.95, report });

  const picture = {
    fields,
    source: wav_envelope(file, fields),
    preview: preview ? wav_envelope(preview, { block_align: 2, bits: 16 }) : null,
  };
  const pictured_at = performance.now();
  postMessage({
    ...result,
    pcm,
    preview,
    preview_name,
    preview_rate: preview ? read_wav_rate(preview) : 0,
    preview_size: preview_size(pcm.size),
    preview_limit,
    preview_report: decode_output ? decode_output.text() : '',
    preview_status: decode_status,
    picture,
    total_ms: performance.now() - started_at,
    decode_ms: decoded_at - decoding_at,
    picture_ms: pictured_at - decoded_at,
  });
}

onmessage = (event) => {
  convert(event.data).catch((error) =>
    postMessage({ type: 'failed', message: String(error && error.stack ? error.stack : error) }),
  );
};
