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

// The source's samples: the first sample of each frame, 8-bit unsigned or
// 16-bit signed, from the end of the header to the end of the file, as zelk
// reads them.
function source_envelope(file, fields) {
  const reader = new FileReaderSync();
  const align = fields.block_align;
  const frames = Math.floor((file.size - 44) / align);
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

// The decoded preview: 16-bit samples after the 44-byte header.
function preview_envelope(wav) {
  const frames = Math.floor((wav.length - 44) / 2);
  const samples = new Int16Array(wav.buffer, wav.byteOffset + 44, frames);
  const read = (first, count) => samples.subarray(first, first + count);
  return { frames, ...envelope(frames, read, 0, 32768) };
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

async function convert({ file, rate, quality }) {
  const started_at = performance.now();
  const source_name = file.name;
  const dest_name = destination_name(source_name);
  const head = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(0, 44)));
  const fields = header_fields(head);
  const rate_option = rate === '' ? '' : `-f=${rate}`;

  // zelk, on the picked file as it is: mounted, not copied.
  const output = new Output();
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
  read_in_blocks(FS);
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
  const decode_output = new Output();
  const decoder = await make_module((byte) => decode_output.add(byte));
  decoder.FS.mkdir('/work');
  decoder.FS.chdir('/work');
  decoder.FS.writeFile(`/work/${dest_name}`, pcm);
  const preview_name = `${dest_name.replace(/\.pcm$/, '')}-preview.wav`;
  const decode_args = ['zelk-decode', argument_for(dest_name), argument_for(preview_name)];
  if (rate_option !== '') decode_args.push(rate_option);
  const decoding_at = performance.now();
  const decode_status = decoder.callMain(decode_args);
  const decoded_at = performance.now();
  const preview = decode_status === 0 ? decoder.FS.readFile(`/work/${preview_name}`) : null;
  postMessage({ type: 'progress', fraction: 0.95, report });

  const picture = {
    fields,
    source: source_envelope(file, fields),
    preview: preview ? preview_envelope(preview) : null,
  };
  const pictured_at = performance.now();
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
      decode_ms: decoded_at - decoding_at,
      picture_ms: pictured_at - decoded_at,
    },
    transfer,
  );
}

onmessage = (event) => {
  started
    .then(() => convert(event.data))
    .catch((error) => postMessage({ type: 'failed', message: String(error && error.stack ? error.stack : error) }));
};
