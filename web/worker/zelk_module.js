// zelk's core as compiled for the page (web_main.cpp), and the calls made
// into it. Nothing is fetched after start-up: the worker compiles the module
// once, from the copy loaded when the page opened, and each job gets a fresh
// instance of it; the page gets the compiled module from the worker and
// keeps one instance for the rules it asks of zelk (the rate option, the
// data's offset, a shell's quoting).
//
// zelk comes in two builds (web/CMakeLists.txt): zelk.wasm with WebAssembly's
// SIMD128, whose -q is about three times as fast, and zelk-portable.wasm without,
// for a browser that does not compile SIMD128 code; both write the same
// bytes. Which one this browser takes is asked of WebAssembly.validate, on
// the smallest module that uses SIMD128. "?simd=0" in the page's address
// takes the portable one anyway.

import { ParallelSearch } from './parallel_search.js';

// (module (func (result v128) i32.const 0 i8x16.splat i8x16.popcnt))
const simd_probe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

export function has_simd() {
  if (new URLSearchParams(self.location.search).get('simd') === '0') return false;
  try {
    return WebAssembly.validate(simd_probe);
  } catch {
    return false;
  }
}

// The build's name, and its JavaScript, relative to this file.
const build = () => (has_simd() ? 'zelk' : 'zelk-portable');
export const glue = () => `../${build()}.js`;

// A file of the page, fetched.
async function fetched(name, as) {
  const response = await fetch(new URL(name, import.meta.url));
  if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
  return response[as]();
}

// The search workers' script and the module's JavaScript, fetched with the
// module and kept as blob: URLs, so that the search workers start without
// fetching anything: -q works on after the network has gone.
let search_files = null;
export const search_urls = () => search_files;

// The compiled module, or the failure to make it, with the module's
// JavaScript loaded. A failure is remembered until the next job asks, which
// tries again.
let loading = null;
export function load() {
  if (!loading) {
    const as_url = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
    loading = Promise.all([
      fetched(`../${build()}.wasm`, 'arrayBuffer').then((bytes) => WebAssembly.compile(bytes)),
      import(glue()),
      Promise.all([fetched('../search_worker.js', 'text'), fetched(glue(), 'text')]),
    ]).then(([compiled, , [worker, script]]) => {
      search_files ??= { worker: as_url(worker), glue: as_url(script) };
      return compiled;
    });
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

// What a run prints, byte by byte.
class Output {
  constructor() {
    this.bytes = [];
    this.decoder = new TextDecoder();
  }
  text() {
    return this.decoder.decode(new Uint8Array(this.bytes));
  }
}

// A zero-delay turn of the worker's event loop, so that a Cancel can arrive.
function next_turn() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// The time a step of the conversion should take, between two turns.
const step_ms = 40;

// How far the conversion may run ahead of the search workers, in targets
// whose codes have not come back (a quarter of RelayedSearch::most_held), and the
// most codes a chunk gives (max_chunk_codes).
const relayed_ahead = 1 << 22;
const max_chunk_codes = 20000;

export class Zelk {
  // An instance of `compiled` (a WebAssembly.Module), or of the module this
  // worker loads.
  static async create(compiled = null) {
    compiled ??= await load();
    const { default: createZelk } = await import(glue());
    const zelk = new Zelk();
    zelk.module = await new Promise((resolve, reject) => {
      createZelk({
        instantiateWasm(imports, done) {
          WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled), reject);
          return {};
        },
        onAbort: (what) => reject(new Error(`zelk stopped: ${what}`)),
        stdout: (byte) => zelk.output?.bytes.push(byte),
        stderr: () => {},
        print: () => {},
        printErr: () => {},
      }).then(resolve, reject);
    });
    zelk.module._web_init();
    return zelk;
  }

  heap() {
    return this.module.HEAPU8;
  }

  // Bytes copied into the module's memory; freed by free().
  copy_in(bytes) {
    const at = this.module._malloc(Math.max(1, bytes.length));
    this.heap().set(bytes, at);
    return at;
  }

  string(text) {
    return this.copy_in(new TextEncoder().encode(`${text}\0`));
  }

  // The NUL-terminated UTF-8 text at `at`.
  text_at(at) {
    const heap = this.heap();
    return new TextDecoder().decode(heap.subarray(at, heap.indexOf(0, at)));
  }

  // `call` on the text `text`, in the module's memory for the call only.
  with_string(text, call) {
    const at = this.string(text);
    try {
      return call(at);
    } finally {
      this.free(at);
    }
  }

  free(...pointers) {
    for (const at of pointers) this.module._free(at);
  }

  // The rate zelk reads from the rate option `option` ('' for none), or 0
  // when zelk does not take it.
  rate(option) {
    return this.with_string(option, (at) => this.module._web_rate(at) >>> 0);
  }

  // The rate zelk reads from `option` before it checks the limits.
  read_rate(option) {
    return this.with_string(option, (at) => this.module._web_read_rate(at) >>> 0);
  }

  // The rate with no rate option, and the lowest and highest zelk takes.
  default_rate() {
    return this.module._web_default_rate() >>> 0;
  }
  min_rate() {
    return this.module._web_min_rate() >>> 0;
  }
  max_rate() {
    return this.module._web_max_rate() >>> 0;
  }

  // Where the samples start in a source zelk reads, after its header.
  data_offset() {
    return this.module._web_data_offset() >>> 0;
  }

  // `text` as one word for a POSIX shell.
  shell_quoted(text) {
    return this.with_string(text, (at) => this.text_at(this.module._web_shell_quoted(at)));
  }

  // The FFmpeg line that makes, from `source_name`, the WAV zelk reads at `rate` Hz.
  preparing_command(source_name, rate) {
    return this.with_string(source_name, (at) => this.text_at(this.module._web_preparing_command(at, rate)));
  }

  // The name of the WAV file that line makes: "music.mp3" gives "music-mp3-15625.wav".
  prepared_name(source_name, rate) {
    return this.with_string(source_name, (at) => this.text_at(this.module._web_prepared_name(at, rate)));
  }

  // What zelk does not read in the source whose first bytes are `head`, in
  // the command line's words ("has a LIST chunk before its data"); '' for a
  // source zelk reads.
  refusal_cause(head) {
    const bytes = head.subarray(0, this.data_offset());
    const at = this.copy_in(bytes);
    const text = this.text_at(this.module._web_refusal_cause(at, bytes.length));
    this.free(at);
    return text;
  }

  // How zelk reads the header at the start of `head` (shorter: the rest zero).
  read_header(head, rate = 0) {
    const size = this.data_offset();
    const bytes = new Uint8Array(size);
    bytes.set(head.subarray(0, size));
    const at = this.copy_in(bytes);
    const fields_at = this.module._malloc(5 * 4);
    const taken = this.module._web_read_header(at, fields_at) === 1;
    const words = new Uint32Array(this.heap().buffer, fields_at, 5).slice();
    const chunk_size = rate > 0 ? this.module._web_chunk_size(at, rate) >>> 0 : 0;
    this.free(at, fields_at);
    const [data_size, channels, source_rate, block_align, bits] = words;
    return { taken, fields: { data_size, channels, rate: source_rate, block_align, bits }, chunk_size };
  }

  // The format chunk of a RIFF/WAVE file from its first bytes `head`, or null.
  wav_format(head) {
    const at = this.copy_in(head);
    const fields_at = this.module._malloc(4 * 4);
    const found = this.module._web_wav_format(at, head.length, fields_at) === 1;
    const [tag, channels, rate, bits] = new Uint32Array(this.heap().buffer, fields_at, 4).slice();
    this.free(at, fields_at);
    if (!found) return null;
    const encoding = tag === 3 ? 'float' : tag === 1 ? 'integer' : `format ${tag}`;
    return { encoding, channels, rate, bits };
  }

  // The canonical header of a 16-bit mono WAV file of `data_size` bytes of samples.
  wav_header(rate, data_size) {
    const size = this.data_offset();
    const at = this.module._malloc(size);
    this.module._web_wav_header(rate, data_size, at);
    const header = this.heap().slice(at, at + size);
    this.free(at);
    return header;
  }

  // The reader, the sink and the progress callback of the next run.
  connect(reader, sink, chunk_done = () => {}, frames = null) {
    this.output = new Output();
    this.module.zelk_io = {
      read_frames: (at, count) => {
        try {
          return frames.read(new Float32Array(this.heap().buffer, at, count * frames.channels.length), count);
        } catch {
          return -1;
        }
      },
      read: (at, size) => {
        try {
          return reader.read(this.heap().subarray(at, at + size));
        } catch {
          return -1;
        }
      },
      write: (at, size) => {
        try {
          sink.write(this.heap().subarray(at, at + size));
          return true;
        } catch {
          return false;
        }
      },
      chunk_done,
    };
  }

  // zelk [-q] source dest [-f=rate], in steps of about step_ms between which
  // `cancelled()` is asked. Gives the status, or null when cancelled. With
  // `search` ({ pool, chunks }), -q searches on the pool's workers
  // (relayed()).
  async zelk({ quality, rate, source_name, dest_name, reader, sink, chunk_done, cancelled, search = null }) {
    this.connect(reader, sink, chunk_done);
    const relayed = quality && search ? 1 : 0;
    return this.stepped(source_name, dest_name, cancelled, relayed ? search : null, (names, status_at) =>
      this.module._web_zelk_begin(quality ? 1 : 0, relayed, rate, names[0], names[1], status_at),
    );
  }

  // zelk [-q] -p source dest [-f=rate] on the frames the browser decoded
  // (`frames`, a FrameReader), stepped as zelk(). The prepared samples are
  // given to `take_prepared(bytes)` (16-bit little-endian) as the
  // preparation makes them, the same samples the conversion reads.
  async zelk_prepared({
    quality,
    rate,
    source_name,
    dest_name,
    frames,
    sink,
    take_prepared,
    chunk_done,
    cancelled,
    search = null,
  }) {
    this.connect(null, sink, chunk_done, frames);
    this.module.zelk_io.prepared = (at, count) => {
      try {
        take_prepared(this.heap().subarray(at, at + 2 * count));
        return true;
      } catch {
        return false;
      }
    };
    const relayed = quality && search ? 1 : 0;
    return this.stepped(source_name, dest_name, cancelled, relayed ? search : null, (names, status_at) =>
      this.module._web_zelk_begin_prepared(
        quality ? 1 : 0,
        relayed,
        rate,
        frames.rate,
        frames.channels.length,
        frames.length,
        names[0],
        names[1],
        status_at,
      ),
    );
  }

  // The codes the run's destination holds, and those written so far.
  codes(run) {
    return { total: this.module._web_zelk_codes(run), done: this.module._web_zelk_codes_done(run) };
  }

  async stepped(source_name, dest_name, cancelled, search, begin) {
    const names = [this.string(source_name), this.string(dest_name)];
    const status_at = this.module._malloc(4);
    const run = begin(names, status_at);
    let status = new Int32Array(this.heap().buffer, status_at, 1)[0];
    this.run = run;
    if (run !== 0 && search) {
      status = await this.relayed(run, cancelled, search);
    } else if (run !== 0) {
      let chunks = 1;
      for (;;) {
        const started = performance.now();
        status = this.module._web_zelk_step(run, chunks);
        if (status >= 0) break;
        const took = performance.now() - started;
        chunks = Math.max(1, Math.min(1 << 16, Math.round((chunks * step_ms) / Math.max(took, 1))));
        await next_turn();
        if (cancelled()) {
          this.module._web_zelk_drop(run);
          status = null;
          break;
        }
      }
    }
    this.run = 0;
    this.free(status_at, ...names);
    return status;
  }

  // The run's codes handed on from the search to the conversion
  // (web_relay_deliver); false when they do not follow on.
  deliver(run, { codes, words, position }) {
    const codes_at = this.copy_in(codes);
    const words_at = this.module._malloc(words.length * 4);
    new Int32Array(this.heap().buffer, words_at, words.length).set(words);
    const taken = this.module._web_relay_deliver(run, codes_at, codes.length, words_at, words.length, position) === 1;
    this.free(codes_at, words_at);
    return taken;
  }

  // -q over the search workers of `pool` (relayed_search.h): the conversion
  // is stepped as far as the searches keep up, giving them its targets; the
  // codes they find are handed back between steps. The last of the
  // source's `chunks` chunks waits until every target before it is
  // searched, so that little is left to search here at the end.
  async relayed(run, cancelled, { pool, chunks: source_chunks }) {
    const total = this.module._web_zelk_codes(run);
    // About four segments a worker, so that the last ones to finish are short.
    const segment = Math.min(1 << 16, Math.max(1 << 14, Math.floor(total / (4 * pool.size))));
    // The targets the conversion gives ahead of the codes handed back, at most.
    const search = new ParallelSearch(pool, segment, Math.min(total, relayed_ahead + max_chunk_codes));
    this.module.zelk_io.targets = (at, count) => search.add(new Int16Array(this.heap().buffer, at, count));
    // The codes found since, handed back and written; the run's status if
    // a write failed, else -1.
    const hand_back = () => {
      const pieces = search.take();
      for (const piece of pieces) {
        if (!this.deliver(run, piece)) throw new Error('the searched codes do not follow on');
      }
      return pieces.length > 0 ? this.module._web_zelk_hand_over(run) : -1;
    };
    let stepped = 0;
    let chunks = 1;
    try {
      for (;;) {
        if (cancelled()) {
          search.cancel();
          this.module._web_zelk_drop(run);
          return null;
        }
        if (search.failure) throw search.failure;
        const written = hand_back();
        if (written >= 0) {
          search.cancel();
          return written;
        }
        const before_last = source_chunks - 1 - stepped;
        const room = Math.floor((relayed_ahead - this.module._web_relay_held(run)) / max_chunk_codes);
        if (before_last > 0 && room > 0) {
          const count = Math.min(before_last, room, chunks);
          const started = performance.now();
          const status = this.module._web_zelk_step(run, count);
          if (status >= 0) {
            // Ended before the last chunk: a read or a write failed.
            search.cancel();
            return status;
          }
          stepped += count;
          const took = performance.now() - started;
          chunks = Math.max(1, Math.min(1 << 16, Math.round((chunks * step_ms) / Math.max(took, 1))));
          await next_turn();
          continue;
        }
        if (before_last <= 0) search.flush();
        if (search.complete) break;
        await search.changed(step_ms);
      }
      const written = hand_back();
      search.cancel(); // complete: only its targets are let go
      if (written >= 0) return written;
    } catch (error) {
      search.cancel();
      this.module._web_zelk_drop(run);
      throw error;
    }
    // The rest, here.
    this.module.zelk_io.targets = () => {};
    for (;;) {
      const status = this.module._web_zelk_step(run, 1 << 16);
      if (status >= 0) return status;
      await next_turn();
      if (cancelled()) {
        this.module._web_zelk_drop(run);
        return null;
      }
    }
  }

  // The data size of the WAV file that zelk -p's preparation of `frames`
  // makes for `rate` Hz; 0 when it does not take them.
  prepared_size(frames, rate) {
    return this.module._web_prepared_size(frames.length, frames.rate, rate, frames.channels.length);
  }

  // zelk-decode source dest [-f=rate] on `size` bytes of codes.
  decode({ rate, source_name, dest_name, size, reader, sink }) {
    this.connect(reader, sink);
    const names = [this.string(source_name), this.string(dest_name)];
    const status = this.module._web_zelk_decode(rate, names[0], names[1], size);
    this.free(...names);
    return status;
  }

  printed() {
    return this.output ? this.output.text() : '';
  }
}

// The frames the browser decoded, one array a channel at `rate` Hz, read in
// order, interleaved and scaled by `gain`.
export class FrameReader {
  constructor(channels, rate, gain = 1) {
    this.channels = channels;
    this.rate = rate;
    this.gain = gain;
    this.length = channels.length > 0 ? channels[0].length : 0;
    this.at = 0;
  }
  // Up to `count` frames into `into`; how many.
  read(into, count) {
    const got = Math.min(count, this.length - this.at);
    const width = this.channels.length;
    for (let c = 0; c < width; ++c) {
      const channel = this.channels[c];
      const gain = this.gain;
      for (let i = 0; i < got; ++i) into[i * width + c] = channel[this.at + i] * gain;
    }
    this.at += got;
    return got;
  }
}
