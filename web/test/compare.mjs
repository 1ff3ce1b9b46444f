// -q on the 3-minute file at 15625 Hz with one search worker, in two or
// more builds of the page (PAGES: their directories, the first the
// baseline), each in its own tab of one Chromium pinned with taskset to the
// processor ONE. Each round converts once in every tab, the order turning
// round by round; printed are each build's times and median, and each
// round's ratio to the baseline, with their median. On a shared machine
// whose speed swings over minutes, the ratios of one round, seconds apart,
// say more than medians of runs minutes apart. The times are the page's
// conversion (#status's data-convert-ms).
//
//   PAGES=/tmp/main/build-web/page,../../build-web/page npm run compare
//   PAGES=a,b,c ONE=8 RUNS=9 npm run compare
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as harness from './harness.mjs';

const cpu = process.env.ONE || '6';
const runs = Number(process.env.RUNS || 6);
const dirs = (process.env.PAGES || '').split(',').filter(Boolean).map((dir) => path.resolve(dir));
if (dirs.length < 2) throw new Error('PAGES: two or more directories of the page, separated by commas');
const options = { rate: '15625', quality: true };
const { median } = harness;

harness.build_all();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-compare-'));
const servers = await Promise.all(dirs.map((page_dir) => harness.serve(page_dir)));
const times = dirs.map(() => []);
try {
  const file = path.join(dir, 'three-minutes.wav');
  harness.speech_and_music(file, 180);
  const browser = await harness.launch_chromium(cpu);
  try {
    const tabs = [];
    for (const server of servers) {
      const tab = await browser.newPage();
      await tab.goto(`http://127.0.0.1:${server.address().port}/?workers=1`, { waitUntil: 'load' });
      await tab.waitForSelector('body[data-ready="true"]');
      // A first run, not timed: the code warms up.
      await harness.convert_in_page(tab, file, options);
      tabs.push(tab);
    }
    for (let round = 0; round < runs; ++round) {
      for (let k = 0; k < tabs.length; ++k) {
        const at = (k + round) % tabs.length;
        await tabs[at].bringToFront();
        const shown = await harness.convert_in_page(tabs[at], file, options);
        if (shown.status !== '0') throw new Error(`${dirs[at]}: ${shown.text}`);
        times[at].push(Number(await tabs[at].$eval('#status', (status) => status.dataset.convertMs)));
      }
    }
  } finally {
    await browser.close();
  }
} finally {
  for (const server of servers) server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

const ms = (value) => value.toFixed(0);
console.log(`zelk -q, 3-minute file at 15625 Hz, one worker, on processor ${cpu}: ${runs} rounds`);
console.log('(the machine may be shared: other work moves these figures)\n');
for (const [at, page_dir] of dirs.entries()) {
  console.log(`${page_dir}: median ${ms(median(times[at]))} ms (${times[at].map(ms).join(', ')})`);
}
for (let at = 1; at < dirs.length; ++at) {
  const ratios = times[at].map((time, round) => time / times[0][round]);
  console.log(`build ${at + 1} / build 1, round by round: ${ratios.map((r) => r.toFixed(3)).join(', ')}; median ${median(ratios).toFixed(3)}`);
}
