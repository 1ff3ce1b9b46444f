// The picture: the whole source and the whole rebuilt signal (what the
// machine plays) over time, one above the other, and below them a close look
// at a short passage with both drawn on one time axis.
import { frame_samples } from './samples.js';

const picture_colours = {
  background: '#ffffff',
  grid: '#e4e4e4',
  text: '#333333',
  source: '#1f5fbf',
  preview: '#d2452b',
  window: 'rgba(255, 196, 0, 0.28)',
};

// Samples first..first+count-1 of a source (from `data_offset`, the end of
// its header, as zelk reads them), or of the preview (16-bit), on -1..1.
async function read_frames(blob, data_offset, first, count, block_align, bits) {
  const start = data_offset + first * block_align;
  const bytes = new Uint8Array(await blob.slice(start, start + count * block_align).arrayBuffer());
  return frame_samples(bytes.subarray(0, bytes.length - (bytes.length % block_align)), block_align, bits);
}

// Far more than the close look's width in pixels, and little to hold.
const close_look_frames = 1 << 18;

// The loudest sample of a track's envelope, in dBFS.
function peak_dbfs(track) {
  let peak = 0;
  for (let i = 0; i < track.low.length; ++i) peak = Math.max(peak, Math.abs(track.low[i]), Math.abs(track.high[i]));
  return peak > 0 ? `peak ${(20 * Math.log10(peak)).toFixed(1)} dBFS` : 'silent';
}

const count = (n) => n.toLocaleString('en');

// The picture in words, with the close look from `start` to `end` seconds:
// the caption's text, which is also the canvas's accessible name.
function describe(data, start, end) {
  const { source, preview } = data;
  const seconds = (track) => `${(track.rate > 0 ? track.frames / track.rate : 0).toFixed(2)} s`;
  const said = [
    `${source.label || 'Source'}: ${seconds(source)}, ${count(source.frames)} frames at ${source.rate} Hz, ` +
      `${source.bits}-bit, ${peak_dbfs(source)}.`,
  ];
  if (preview) {
    said.push(
      `What the machine plays, below it: ${seconds(preview)}, ${count(preview.frames)} samples at ` +
        `${preview.rate} Hz, ${peak_dbfs(preview)}.`,
    );
  } else {
    said.push('What the machine plays is not drawn: there is no preview.');
  }
  const ms = (value) => `${(value * 1000).toFixed(1)} ms`;
  said.push(`Below them, a close look at both, from ${ms(start)} to ${ms(end)}.`);
  return said.join(' ');
}

export class Picture {
  constructor(canvas, caption = null) {
    this.canvas = canvas;
    this.caption = caption;
    this.context = canvas.getContext('2d');
    this.data = null;
    this.window_start = 0; // seconds
    this.window_span = 0.02; // seconds
    this.drawing = 0;
    this.message = 'Pick a sound file and convert it to see it here.';
    this.fit();
    window.addEventListener('resize', () => {
      if (this.fit()) this.draw();
    });
    this.draw();
  }

  // On a screen narrower than the drawing, one canvas pixel a screen pixel,
  // so that its text keeps its size. True when the width changed.
  fit() {
    const wanted = Math.min(1100, Math.round(this.canvas.clientWidth * (window.devicePixelRatio || 1)));
    if (wanted <= 0 || wanted === this.canvas.width) return false;
    this.canvas.width = wanted;
    return true;
  }

  // data: { source: {blob, data_offset, rate, frames, block_align, bits, low, high},
  //         preview: {blob, data_offset, rate, frames, low, high} or null }
  show(data) {
    this.data = data;
    this.window_start = 0;
    this.draw();
  }

  clear(message) {
    this.data = null;
    this.message = message;
    this.draw();
  }

  duration() {
    if (!this.data) return 0;
    const { source, preview } = this.data;
    const seconds = source.frames / source.rate;
    return preview ? Math.max(seconds, preview.frames / preview.rate) : seconds;
  }

  // Puts the passage at `fraction` (0..1) of the stretch where it can start.
  set_window(fraction, span) {
    if (span !== undefined) this.window_span = span;
    const room = Math.max(0, this.duration() - this.window_span);
    this.window_start = Math.min(room, Math.max(0, fraction) * room);
    this.draw();
  }

  // The fraction for set_window that centres the passage at a point of an
  // overview, given as a fraction of its width.
  fraction_at(x_fraction) {
    const room = Math.max(0, this.duration() - this.window_span);
    if (room === 0) return 0;
    return (x_fraction * this.duration() - this.window_span / 2) / room;
  }

  layout() {
    const width = this.canvas.width;
    const margin = width < 600 ? 12 : 70;
    return {
      width,
      left: margin,
      right: width - 12,
      source: { top: 22, height: 100 },
      preview: { top: 148, height: 100 },
      zoom: { top: 280, height: 150 },
    };
  }

  async draw() {
    const ticket = ++this.drawing;
    const g = this.context;
    const box = this.layout();
    g.fillStyle = picture_colours.background;
    g.fillRect(0, 0, this.canvas.width, this.canvas.height);
    g.font = '13px sans-serif';
    g.fillStyle = picture_colours.text;
    if (!this.data) {
      g.fillText(this.message, box.left, 40);
      if (this.caption) this.caption.textContent = this.message;
      return;
    }
    const { source, preview } = this.data;
    const total = this.duration();
    if (this.caption) {
      this.caption.textContent = describe(this.data, this.window_start, Math.min(total, this.window_start + this.window_span));
    }
    // A file of no samples lasts no time: its rows are empty, not undefined.
    const x_of = (seconds) => box.left + ((box.right - box.left) * seconds) / (total || 1);

    this.draw_overview(box, box.source, source, x_of, picture_colours.source,
      `${source.label || 'Source'}: ${source.frames} frames at ${source.rate} Hz, ${source.bits}-bit`);
    if (preview) {
      this.draw_overview(box, box.preview, preview, x_of, picture_colours.preview,
        `What the machine plays: ${preview.frames} samples at ${preview.rate} Hz`);
    }
    this.draw_time_axis(box, total, x_of, box.preview.top + box.preview.height + 14);

    // The passage the close look shows, marked on both overviews.
    const w0 = x_of(this.window_start);
    const w1 = Math.max(w0 + 2, x_of(this.window_start + this.window_span));
    g.fillStyle = picture_colours.window;
    g.fillRect(w0, box.source.top, w1 - w0, box.preview.top + box.preview.height - box.source.top);

    // The close look, read from the files only for the passage it shows, and
    // of that at most close_look_frames of each (a header may state a rate far
    // above any real one).
    const start = this.window_start;
    const end = Math.min(total, start + this.window_span);
    const pieces = [];
    const first = Math.floor(start * source.rate);
    const last = Math.min(source.frames, Math.ceil(end * source.rate) + 1, first + close_look_frames);
    pieces.push(
      read_frames(source.blob, source.data_offset, first, Math.max(0, last - first), source.block_align, source.bits),
    );
    let preview_first = 0;
    if (preview) {
      preview_first = Math.floor(start * preview.rate);
      const preview_last = Math.min(
        preview.frames,
        Math.ceil(end * preview.rate) + 1,
        preview_first + close_look_frames,
      );
      const count = Math.max(0, preview_last - preview_first);
      pieces.push(read_frames(preview.blob, preview.data_offset, preview_first, count, 2, 16));
    }
    const [source_samples, preview_samples] = await Promise.all(pieces);
    if (ticket !== this.drawing) return; // a newer drawing has started
    const zoom = box.zoom;
    g.fillStyle = picture_colours.background;
    g.fillRect(0, zoom.top - 16, this.canvas.width, this.canvas.height - zoom.top + 16);
    this.frame_row(box, zoom, 'close look');
    const zx = (seconds) => box.left + ((box.right - box.left) * (seconds - start)) / (end - start || 1);
    const zy = (value) => zoom.top + zoom.height / 2 - (value * zoom.height) / 2;
    g.save();
    g.beginPath();
    g.rect(box.left, zoom.top, box.right - box.left, zoom.height);
    g.clip();
    // The source through its sample points; the rebuilt signal as the steps
    // the machine holds from one sample to the next.
    g.strokeStyle = picture_colours.source;
    g.lineWidth = 1.5;
    g.beginPath();
    source_samples.forEach((value, i) => {
      const x = zx((first + i) / source.rate);
      if (i === 0) g.moveTo(x, zy(value));
      else g.lineTo(x, zy(value));
    });
    g.stroke();
    if (preview_samples) {
      g.strokeStyle = picture_colours.preview;
      g.beginPath();
      preview_samples.forEach((value, i) => {
        const x0 = zx((preview_first + i) / preview.rate);
        const x1 = zx((preview_first + i + 1) / preview.rate);
        if (i === 0) g.moveTo(x0, zy(value));
        else g.lineTo(x0, zy(value));
        g.lineTo(x1, zy(value));
      });
      g.stroke();
    }
    g.restore();
    g.fillStyle = picture_colours.text;
    g.textAlign = 'left';
    g.fillText(`${(start * 1000).toFixed(1)} ms`, box.left, zoom.top + zoom.height + 14);
    g.textAlign = 'right';
    g.fillText(`${(end * 1000).toFixed(1)} ms`, box.right, zoom.top + zoom.height + 14);
    g.textAlign = 'left';
    g.fillStyle = picture_colours.source;
    g.fillText('source', box.left + 110, zoom.top - 4);
    g.fillStyle = picture_colours.preview;
    g.fillText('what the machine plays', box.left + 170, zoom.top - 4);
  }

  frame_row(box, row, label) {
    const g = this.context;
    g.strokeStyle = picture_colours.grid;
    g.lineWidth = 1;
    g.strokeRect(box.left + 0.5, row.top + 0.5, box.right - box.left, row.height);
    g.beginPath();
    g.moveTo(box.left, row.top + row.height / 2 + 0.5);
    g.lineTo(box.right, row.top + row.height / 2 + 0.5);
    g.stroke();
    g.fillStyle = picture_colours.text;
    g.textAlign = 'left';
    g.fillText(label, box.left, row.top - 4);
  }

  draw_overview(box, row, track, x_of, colour, label) {
    const g = this.context;
    this.frame_row(box, row, label);
    const seconds = track.frames / track.rate;
    const bins = track.low.length;
    const y = (value) => row.top + row.height / 2 - (value * row.height) / 2;
    g.fillStyle = colour;
    for (let i = 0; i < bins; ++i) {
      const x0 = x_of((i * seconds) / bins);
      const x1 = x_of(((i + 1) * seconds) / bins);
      const top = y(track.high[i]);
      const bottom = y(track.low[i]);
      g.fillRect(x0, top, Math.max(1, x1 - x0), Math.max(1, bottom - top));
    }
  }

  draw_time_axis(box, total, x_of, baseline) {
    const g = this.context;
    // About eight ticks, at 1, 2 or 5 times a power of ten seconds.
    const rough = total / 8;
    const power = Math.pow(10, Math.floor(Math.log10(rough || 1)));
    const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough) || power;
    g.fillStyle = picture_colours.text;
    g.textAlign = 'center';
    for (let t = 0; t <= total + 1e-9; t += step) {
      g.fillText(`${+t.toFixed(3)} s`, x_of(t), baseline);
    }
    g.textAlign = 'left';
  }
}
