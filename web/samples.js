// The samples of a WAV file's data as zelk reads them: the first sample of
// each frame, 8-bit unsigned or 16-bit signed little-endian. The one reader
// of sample bytes in the page, for the picture's overview and close look.

// The raw values of `bytes`, whole frames of `align` bytes.
export function frame_values(bytes, align, bits) {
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

// Raw value v stands for (v - bias) / scale on -1..1.
export const unit_scale = (bits) => (bits === 8 ? { bias: 128, scale: 128 } : { bias: 0, scale: 32768 });

// The samples of `bytes` on -1..1.
export function frame_samples(bytes, align, bits) {
  const values = frame_values(bytes, align, bits);
  const { bias, scale } = unit_scale(bits);
  const samples = new Float32Array(values.length);
  for (let i = 0; i < values.length; ++i) samples[i] = (values[i] - bias) / scale;
  return samples;
}

export const envelope_bins = 2000;

// Lowest and highest sample of each of `envelope_bins` equal stretches of
// time, on -1..1, of `frame_count` samples given in order to add().
export class Envelope {
  constructor(frame_count, bits) {
    const { bias, scale } = unit_scale(bits);
    this.frames = frame_count;
    this.bias = bias;
    this.scale = scale;
    this.low = new Float32Array(envelope_bins);
    this.high = new Float32Array(envelope_bins);
    this.seen = 0;
    this.bin = 0;
    this.bin_end = Math.ceil(frame_count / envelope_bins); // first frame of the next bin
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
    this.bin_end = Math.ceil(((this.bin + 1) * this.frames) / envelope_bins);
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
    while (this.bin < envelope_bins) this.close_bin();
    return { frames: this.frames, low: this.low, high: this.high };
  }
}

// The envelope of a WAV file's samples, from `data_offset` (the end of its
// header) to the end of the file, fed with the file's bytes in order from
// any offset by take(start, bytes); bytes before the samples or already
// taken are skipped.
export class WavEnvelope extends Envelope {
  constructor(file_size, data_offset, block_align, bits) {
    const frames = block_align > 0 ? Math.max(0, Math.floor((file_size - data_offset) / block_align)) : 0;
    super(frames, bits);
    this.data_offset = data_offset;
    this.align = block_align;
    this.bits = bits;
    this.carry = new Uint8Array(0); // the start of a frame cut by the last piece
  }
  next_byte() {
    return this.data_offset + this.seen * this.align + this.carry.length;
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

// Where the loudest passage of `span` seconds starts, in seconds, from an
// envelope of `seconds` in all: the run of bins with the widest swing.
export function loudest_start(envelope, seconds, span) {
  const bins = envelope.low.length;
  if (bins === 0 || seconds <= 0) return 0;
  const width = Math.max(1, Math.round((span / seconds) * bins));
  const swing = (i) => envelope.high[i] - envelope.low[i];
  let sum = 0;
  for (let i = 0; i < Math.min(width, bins); ++i) sum += swing(i);
  let best = sum;
  let best_at = 0;
  for (let i = width; i < bins; ++i) {
    sum += swing(i) - swing(i - width);
    if (sum > best) {
      best = sum;
      best_at = i - width + 1;
    }
  }
  return (best_at / bins) * seconds;
}
