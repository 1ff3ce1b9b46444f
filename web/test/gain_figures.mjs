// The figures of what preparing in the browser gains, in the one file that
// `npm run figures` writes and the page's notes, doc/benchmarks.md's table
// and the page's tests read: web/preparing_gain.json, a row for each source,
// rate and encoder, the SNRs in dB.
import fs from 'node:fs';
import path from 'node:path';
import { root } from './harness.mjs';

export const figures_file = path.join(root, 'web', 'preparing_gain.json');

export function read_figures() {
  return JSON.parse(fs.readFileSync(figures_file, 'utf8'));
}

// rows: { source, rate, quality, direct, prepared, gain, terminal }, to 0.1 dB.
export function write_figures(rows) {
  fs.writeFileSync(figures_file, `${JSON.stringify({ rows }, null, 2)}\n`);
}

// The rows of doc/benchmarks.md's table, as it shows them.
export function table_rows(rows) {
  const dB = (value) => `${value.toFixed(1)} dB`;
  return rows.map(
    (r) =>
      `| ${r.source} | ${r.rate} Hz | ${r.quality ? '-q' : 'greedy'} | ${dB(r.direct)} | ${dB(r.prepared)} | ` +
      `${dB(r.gain)} | ${dB(r.terminal)} |`,
  );
}
