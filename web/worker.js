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
// worker never holds more than one. For a browser without the private file
// system below.
class BlobSink {
  constructor(seen = () => {}) {
    this.seen = seen; // told of each write, with its offset
    this.parts = [];
    this.piece = new Uint8Array(4 << 20);
    this.used = 0;
    this.size = 0;
  }
  write(bytes) {
    this.seen(this.size, bytes);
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
  async blob(type) {
    this.flush();
    this.piece = null;
    return new Blob(this.parts, { type });
  }
}

// Outputs are kept on disk where the browser allows it, in the page's
// private file system, so that a long one takes no memory at all. Each
// worker keeps its two files in a directory of its own, named by a lock it
// holds while it lives; a directory whose lock nobody holds is left from a
// closed page and is removed.
const session = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
let disk = null;

async function open_disk() {
  if (!navigator.storage?.getDirectory || !navigator.locks) return null;
  if (!self.FileSystemFileHandle?.prototype.createSyncAccessHandle) return null;
  await new Promise((resolve) => {
    navigator.locks.request(`zelk-${session}`, () => {
      resolve();
      return new Promise(() => {}); // held until the worker ends
    });
  });
  const root = await (await navigator.storage.getDirectory()).getDirectoryHandle('zelk', { create: true });
  const held = new Set((await navigator.locks.query()).held.map((lock) => lock.name));
  for await (const name of root.keys()) {
    if (name !== session && !held.has(`zelk-${name}`)) {
      await root.removeEntry(name, { recursive: true }).catch(() => {});
    }
  }
  return root.getDirectoryHandle(session, { create: true });
}

function session_directory() {
  if (!disk) disk = open_disk().catch(() => null);
  return disk;
}

class DiskSink {
  constructor(handle, access, seen) {
    this.handle = handle;
    this.access = access;
    this.seen = seen;
    this.size = 0;
  }
  write(bytes) {
    this.seen(this.size, bytes);
    for (let done = 0; done < bytes.length; ) {
      const count = this.access.write(bytes.subarray(done), { at: this.size + done });
      if (count <= 0) throw new Error('nothing written');
      done += count;
    }
    this.size += bytes.length;
  }
  async blob(type) {
    this.access.flush();
    this.access.close();
    // A Blob of the file is a reference to it, not a copy.
    return new Blob([await this.handle.getFile()], { type });
  }
}

// A sink for the file `name`: on disk if the browser allows, else in Blobs.
// The same name is used again by the next conversion, after the page has
// let go of the last one's.
async function make_sink(name, seen = () => {}) {
  const directory = await session_directory();
  if (directory) {
    try {
      const handle = await directory.getFileHandle(name, { create: true });
      const access = await handle.createSyncAccessHandle();
      access.truncate(0);
      return new DiskSink(handle, access, seen);
    } catch {
      // no room, or no such storage here: held in memory instead
    }
  }
  return new BlobSink(seen);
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
      try {
        sink.write(new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length));
      } catch {
        throw new FS.ErrnoError(29); // EIO: the program reports a failed write
      }
      return length;
    },
  });
  FS.mkdev(path, 0o666, device);
}

// WORKERFS reads the picked file straight from the browser, piece by piece,
// but each read is slow to set up and zelk reads a quarter of a megabyte at a
// time: reads are served from 2 MiB blocks instead (8 MiB blocks were three
// times faster than zelk's own reads; smaller ones leave less for V8 to
// collect). `seen(node, start, block)` is told of each block as it is read.
function read_in_blocks(FS, seen = () => {}) {
  const ops = FS.filesystems.WORKERFS.stream_ops;
  const reader = new FileReaderSync();
  const block_size = 2 << 20;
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
        seen(stream.node, start, block);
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
// -1..1, of `frame_count` samples given in order to add(); a raw value v
// stands for (v - bias) / scale.
class Envelope {
  constructor(frame_count, bias, scale) {
    this.frames = frame_count;
    this.bias = bias;
    this.scale = scale;
    this.low = new Float32Array(bins);
    this.high = new Float32Array(bins);
    this.seen = 0;
    this.bin = 0;
    this.bin_end = Math.ceil(frame_count / bins); // first frame of the next bin
    this.lowest = Infinity;
    this.highest = -Infinity;
  }
  close_bin() {
    if (this.lowest <= this.highest) {
      this.low[this.bin] = (this.lowest - this.bias) / this.scale;
      this.high[this.bin] = (this.highest - this.bias) / this.scale;
    }
    this.lowest = Infinity;
    this.highest = -Infinity;
    ++this.bin;
    this.bin_end = Math.ceil(((this.bin + 1) * this.frames) / bins);
  }
  // The next samples, raw, in an array-like of numbers.
  add(values) {
    const count = Math.min(values.length, this.frames - this.seen);
    const first = this.seen;
    for (let i = 0; i < count; ) {
      while (first + i >= this.bin_end) this.close_bin();
      const stop = Math.min(count, this.bin_end - first);
      let lo = this.lowest;
      let hi = this.highest;
      for (; i < stop; ++i) {
        const value = values[i];
        if (value < lo) lo = value;
        if (value > hi) hi = value;
      }
      this.lowest = lo;
      this.highest = hi;
    }
    this.seen += count;
  }
  complete() {
    return this.seen === this.frames;
  }
  result() {
    while (this.bin < bins) this.close_bin();
    return { frames: this.frames, low: this.low, high: this.high };
  }
}

// The raw values of `bytes`, whole frames of `align` bytes whose first
// sample is 8-bit unsigned or 16-bit signed.
function frame_values(bytes, align, bits) {
  if (bits === 8 && align === 1) return bytes;
  if (bits === 16 && align === 2 && bytes.byteOffset % 2 === 0) {
    return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length >> 1);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const values = new Int32Array(Math.floor(bytes.length / align));
  for (let i = 0; i < values.length; ++i) {
    values[i] = bits === 8 ? view.getUint8(i * align) : view.getInt16(i * align, true);
  }
  return values;
}

// The envelope of a WAV file's samples as zelk reads them: the first sample
// of each frame, from the end of the 44-byte header to the end of the file.
// Fed with the file's bytes in order, from any offset, by `take(start,
// bytes)`; bytes before the samples or already taken are skipped.
class WavEnvelope extends Envelope {
  constructor(file_size, fields) {
    const align = fields.block_align;
    const frames = align > 0 ? Math.max(0, Math.floor((file_size - 44) / align)) : 0;
    super(frames, fields.bits === 8 ? 128 : 0, fields.bits === 8 ? 128 : 32768);
    this.align = align;
    this.bits = fields.bits;
    this.carry = new Uint8Array(0); // the start of a frame cut by the last piece
  }
  next_byte() {
    return 44 + this.seen * this.align + this.carry.length;
  }
  take(start, bytes) {
    const next = this.next_byte();
    if (this.complete() || start > next || start + bytes.length <= next) return;
    let piece = bytes.subarray(next - start);
    if (this.carry.length > 0) {
      const joined = new Uint8Array(this.carry.length + piece.length);
      joined.set(this.carry);
      joined.set(piece, this.carry.length);
      piece = joined;
    }
    const whole = piece.length - (piece.length % this.align);
    this.add(frame_values(piece.subarray(0, whole), this.align, this.bits));
    this.carry = piece.slice(whole);
  }
}

// The envelope of a whole WAV file (a File or Blob), read in pieces.
function wav_envelope(file, fields) {
  const reader = new FileReaderSync();
  const envelope = new WavEnvelope(file.size, fields);
  const piece = 2 << 20;
  for (let start = 0; start < file.size && !envelope.complete(); start += piece) {
    envelope.take(start, new Uint8Array(reader.readAsArrayBuffer(file.slice(start, start + piece))));
  }
  return envelope.result();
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
  // The source's picture, made from the blocks as zelk reads them.
  const source_envelope = fields ? new WavEnvelope(file.size, fields) : null;
  let source_node = null;
  read_in_blocks(FS, (node, start, block) => {
    if (source_envelope && node === source_node) source_envelope.take(start, block);
  });
  FS.mkdir('/work');
  FS.chdir('/work');
  FS.symlink(`/picked/${file.name}`, `/work/${source_name}`);
  source_node = FS.lookupPath(`/picked/${file.name}`).node;
  const pcm_sink = await make_sink('output.pcm');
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
    stored: pcm_sink instanceof DiskSink ? 'disk' : 'memory',
    convert_ms: converted_at - converting_at,
  };
  const pcm = await pcm_sink.blob('application/octet-stream'); // closed, in every case
  if (status !== 0) {
    postMessage({ ...result, total_ms: performance.now() - started_at });
    return;
  }
  postMessage({ type: 'progress', fraction: 0.9, report });

  // zelk-decode on zelk's output, in a module of its own: what the machine
  // plays, for a stream short enough to hold its preview.
  const preview_name = `${dest_name.replace(/\.pcm$/, '')}-preview.wav`;
  let preview = null;
  let decode_output = null;
  let decode_status = null;
  let preview_envelope = null;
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
    preview_envelope = new WavEnvelope(preview_size(pcm.size), { block_align: 2, bits: 16 });
    const preview_sink = await make_sink('preview.wav', (start, bytes) => preview_envelope.take(start, bytes));
    sink_at(DFS, `/work/${preview_name}`, preview_sink);
    const decode_args = ['zelk-decode', argument_for(dest_name), argument_for(preview_name)];
    if (rate_option !== '') decode_args.push(rate_option);
    decode_status = decoder.callMain(decode_args);
    const preview_blob = await preview_sink.blob('audio/wav');
    if (decode_status === 0) preview = preview_blob;
  }
  const decoded_at = performance.now();
  postMessage({ type: 'progress', fraction: 0.95, report });

  // Read again only if the programs did not read or write every sample.
  const picture = {
    fields,
    source: source_envelope && source_envelope.complete() ? source_envelope.result() : wav_envelope(file, fields),
    preview: null,
  };
  if (preview) {
    picture.preview = preview_envelope.complete()
      ? preview_envelope.result()
      : wav_envelope(preview, { block_align: 2, bits: 16 });
  }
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
