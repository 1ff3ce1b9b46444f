// -q on the 3-minute file (build/zelk_parallel_source: speech and music at
// 44.1 kHz, 16-bit mono) at 15625 Hz, build/zelk against the page on its
// search workers, each pinned with taskset to the same processors: one
// processor and one worker, four and four, all and all. The command line
// and the page take turns, run by run; the medians of RUNS runs each
// (default 3) are printed as a table, with the targets, whether the bytes
// are the same, and the peak of the whole browser's memory (summed PSS, as
// npm run memory measures it) while the page runs on all its workers,
// with each kind of Chromium process's share at that peak.
//
//   npm run speed        (in web/test; Linux, with taskset)
//   ONE=6 FOUR=6-9 ALL=0-14 RUNS=5 npm run speed
//
// The page's time is zelk's conversion in the worker (#status's
// data-convert-ms), from the click to the last byte written; the command
// line's is the whole process. Exits 1 if the bytes differ.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as harness from './harness.mjs';
import { family, memory_of } from './processes.mjs';

const runs = Number(process.env.RUNS || 3);
const all_cpus = `0-${os.cpus().length - 1}`;
// The processors of each line, the count of workers, the target ratio.
const lines = [
  { label: '1 core, 1 worker', cpus: process.env.ONE || '6', target: 1.6 },
  { label: '4 cores, 4 workers', cpus: process.env.FOUR || '6-9', target: 2 },
  { label: 'all cores, all workers', cpus: process.env.ALL || all_cpus, target: 2, memory: true },
];
const options = { rate: '15625', quality: true };
const { median } = harness;
const MB = 1e6;

// The count of processors in a taskset list ("6-9,11").
function count_of(cpus) {
  return cpus.split(',').reduce((sum, part) => {
    const [from, to] = part.split('-').map(Number);
    return sum + (to === undefined ? 1 : to - from + 1);
  }, 0);
}

harness.build_all();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-speed-'));
const server = await harness.serve(harness.page_dir);
let differ = false;
const rows = [];
try {
  const file = path.join(dir, 'three-minutes.wav');
  harness.speech_and_music(file, 180);
  const args = harness.zelk_args(path.basename(file), options);
  const dest = path.join(dir, args[2]);
  for (const line of lines) {
    const workers = count_of(line.cpus);
    // Every process of the browser on the line's processors.
    const browser = await harness.launch_chromium(line.cpus);
    const root = browser.process().pid;
    // The tab the browser opens with, as npm run memory does: a second one
    // would count another renderer (some 18 MB) in the browser's memory.
    const [page] = await browser.pages();
    await page.goto(`http://127.0.0.1:${server.address().port}/?workers=${workers}`, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]');
    const cli_s = [];
    const page_s = [];
    let peak = 0;
    let peak_by_kind = {};
    let same = true;
    try {
      // A first page run, not timed: the workers start and the code warms up.
      await harness.convert_in_page(page, file, options);
      for (let i = 0; i < runs; ++i) {
        const started = process.hrtime.bigint();
        const cli = spawnSync('taskset', ['-c', line.cpus, harness.zelk, ...args], { cwd: dir, encoding: 'latin1' });
        cli_s.push(Number(process.hrtime.bigint() - started) / 1e9);
        if (cli.status !== 0) throw new Error(cli.stdout);
        const sampler = line.memory
          ? setInterval(() => {
              const memory = memory_of(family(root));
              if (memory.pss > peak) {
                peak = memory.pss;
                peak_by_kind = memory.by_kind;
              }
            }, 50)
          : null;
        const shown = await harness.convert_in_page(page, file, options);
        if (sampler) clearInterval(sampler);
        if (shown.status !== '0' || shown.text !== cli.stdout) throw new Error(`page: ${shown.text}`);
        page_s.push(Number(await page.$eval('#status', (status) => status.dataset.convertMs)) / 1000);
        // The download's hash, made in the page: its bytes passed back as an
        // array of numbers would leave megabytes of the harness's own in
        // the renderer, to be counted in the next run's memory.
        const href = await page.$eval('#download', (link) => link.href);
        const digest = await page.evaluate(async (url) => {
          const hash = await crypto.subtle.digest('SHA-256', await (await fetch(url)).arrayBuffer());
          return [...new Uint8Array(hash)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
        }, href);
        same = same && digest === createHash('sha256').update(fs.readFileSync(dest)).digest('hex');
      }
      const shown_workers = await page.$eval('#status', (status) => status.dataset.workers);
      rows.push({ ...line, workers: shown_workers, cli: median(cli_s), page: median(page_s), cli_s, page_s, same, peak, peak_by_kind });
    } finally {
      await browser.close();
    }
    differ = differ || !same;
  }
} finally {
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

const s = (seconds) => seconds.toFixed(2);
console.log(`zelk -q, 3-minute 44.1 kHz file at 15625 Hz: medians of ${runs} runs, command line and page in turn`);
console.log(`(the machine may be shared: other work moves these figures)\n`);
console.log('| Run | Processors | Workers | CLI | Page | Page / CLI | Target | Same bytes |');
console.log('|---|---|---|---|---|---|---|---|');
for (const row of rows) {
  const ratio = row.page / row.cli;
  console.log(
    `| ${row.label} | ${row.cpus} | ${row.workers} | ${s(row.cli)} s | ${s(row.page)} s | ${ratio.toFixed(2)} | ` +
      `≤ ${row.target} ${ratio <= row.target ? 'met' : 'MISSED'} | ${row.same ? 'yes' : 'NO'} |`,
  );
}
for (const row of rows) {
  console.log(`  ${row.label}: CLI ${row.cli_s.map(s).join(', ')} s; page ${row.page_s.map(s).join(', ')} s`);
}
for (const row of rows.filter((row) => row.memory)) {
  const mb = (row.peak / MB).toFixed(0);
  const kinds = Object.entries(row.peak_by_kind).map(([kind, pss]) => `${kind} ${(pss / MB).toFixed(0)}`);
  console.log(`  at the peak, by process: ${kinds.join(', ')} MB`);
  console.log(`Peak memory of the browser, ${row.label}: ${mb} MB summed PSS (target ≤ 600 MB: ${row.peak <= 600 * MB ? 'met' : 'MISSED'})`);
}
process.exit(differ ? 1 : 0);
