// Times a 10-minute 16-bit 44100 Hz file (26,460,000 frames) converted to
// 15625 Hz in the page, in headless Chromium, against build/zelk on the same
// file: RUNS runs each (default 5), medians printed.
//
//   npm run time        (in web/test; QUALITY=1 adds -q)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as harness from './harness.mjs';

const runs = Number(process.env.RUNS || 5);
const options = { rate: '15625', quality: process.env.QUALITY === '1' };
const { median } = harness;

harness.build_all();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-time-'));
const server = await harness.serve(harness.page_dir);
const browser = await harness.launch_chromium();
try {
  const file = harness.wav(dir, 'ten-minutes.wav', 16, 44100, 600 * 44100, 'noisy_sine');
  const args = harness.zelk_args('ten-minutes.wav', options);
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]');
  const page_times = { convertMs: [], decodeMs: [], pictureMs: [], totalMs: [], click: [] };
  const cli_times = [];
  for (let i = 0; i < runs; ++i) {
    const started = Date.now();
    const shown = await harness.convert_in_page(page, file, options);
    page_times.click.push(Date.now() - started);
    if (shown.status !== '0') throw new Error(shown.text);
    const phases = await page.$eval('#status', (element) => ({ ...element.dataset }));
    for (const key of ['convertMs', 'decodeMs', 'pictureMs', 'totalMs']) page_times[key].push(Number(phases[key]));
  }
  for (let i = 0; i < runs; ++i) cli_times.push(1000 * harness.command_line(file, args).seconds);
  const s = (ms) => `${(median(ms) / 1000).toFixed(3)} s`;
  console.log(`zelk ${args.join(' ')}: medians of ${runs} runs`);
  console.log(`  in the page: zelk ${s(page_times.convertMs)}, zelk-decode ${s(page_times.decodeMs)}, ` +
    `picture ${s(page_times.pictureMs)}, whole worker ${s(page_times.totalMs)}, click to report ${s(page_times.click)}`);
  console.log(`  build/zelk: ${s(cli_times)}`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
