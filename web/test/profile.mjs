// Where -q's time goes on the 3-minute file (build/zelk_parallel_source) at
// 15625 Hz, part by part: the page with one search worker, under
// Chromium's CPU profiler (the conversion's worker, where one worker's
// search runs, and the page's own thread), against build/zelk under
// `perf record -e cpu-clock`, each pinned with taskset to the processor
// ONE. The page is the build of preset web-profile (build-web-profile):
// the page's code, with its functions' names kept. AVX2=path/to/zelk adds
// a column for a command line built to take its AVX2 kernels on a
// processor that has AVX-512 (kernels_for in src/encode/cpu_dispatch.cpp
// returning them). RUNS runs of each, in turn (default 2); the median of
// each part is printed, in ms. INTERVAL sets the profiler's sampling
// interval (µs, default 1000), SAVE a directory for the page's profiles
// (.cpuprofile, which Chromium's DevTools open), PAGE another build of the
// page to profile.
//
//   npm run profile      (in web/test; Linux, with taskset and perf)
//   ONE=8 RUNS=3 AVX2=/tmp/avx2/build/zelk npm run profile
//
// Profiled code runs a little slower than it does unprofiled: the figures
// say where the time goes, npm run speed how long it takes.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as harness from './harness.mjs';

const runs = Number(process.env.RUNS || 2);
const cpu = process.env.ONE || '6';
const options = { rate: '15625', quality: true };
const { median } = harness;
// The parts, by the names of their functions, the first that matches. The
// page's build inlines the merge (SearchEncoder::expand) into the step.
const parts = [
  ['merge and step (SearchEncoder::expand, ::step)', /^SearchEncoder::(expand|step)\b/],
  ['tries (search_expand)', /^search_expand::/],
  ['split (search_partition)', /^search_partition::/],
  ['look-ahead (search_look_ahead)', /search_look_ahead::/],
  ['rank (SearchEncoder::rank)', /^SearchEncoder::rank\b/],
  ['select (SearchEncoder::select, search_order)', /^(SearchEncoder::select\b|search_order::)/],
  ['codes decided and written', /^(SearchEncoder::|RelayedSearch::|CodePacker|BatchWriter|JsWriter|PipelinedConversion)/],
  ['reading the file, frame choice', /choose_|FrameWindows|JsReader|^(blocks|samples)\.js$|^(slice|readAsArrayBuffer|arrayBuffer)$/],
  ['after it: the preview, the pictures', /zelk_decode|^picture\.js$/],
  ['memset, memcpy', /^(__)?mem(set|cpy|move)/],
  ['messages, progress, the rest of the JavaScript', /\.js$|^(postMessage|MessageChannel|write)$/],
  ['garbage collection', /^\(garbage collector\)$/],
  ['V8 and the browser, outside code', /^\(program\)$/],
];
const rest = 'the rest';

function part_of(name) {
  return parts.find(([, pattern]) => pattern.test(name))?.[0] ?? rest;
}

// Self time by function in a CDP profile, in ms: each sample lasts until the
// next; idle time left out. JavaScript's functions are named by their file.
function self_times(profile) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node.callFrame]));
  const times = new Map();
  for (let i = 0; i + 1 < profile.samples.length; ++i) {
    const frame = nodes.get(profile.samples[i]);
    if (frame.functionName === '(idle)') continue;
    const js = frame.url && !frame.url.startsWith('wasm:');
    const name = js ? path.basename(new URL(frame.url).pathname) : frame.functionName;
    times.set(name, (times.get(name) || 0) + profile.timeDeltas[i + 1] / 1000);
  }
  return times;
}

// build/zelk (or `zelk`) under perf, self time by function in ms.
function perf_times(zelk, args, dir) {
  const data = path.join(dir, 'perf.data');
  harness.must_run('perf', ['record', '-q', '-e', 'cpu-clock', '-F', '4000', '-o', data, 'taskset', '-c', cpu, zelk, ...args], {
    cwd: dir,
  });
  const report = harness.must_run('perf', ['report', '-i', data, '--stdio', '-q', '--sort', 'sym', '-F', 'period,sym']);
  const times = new Map();
  for (const line of report.stdout.split('\n')) {
    const match = /^\s*(\d+)\s+\[[.k]\]\s+(.*?)\s*$/.exec(line);
    if (match) times.set(match[2], (times.get(match[2]) || 0) + Number(match[1]) / 1e6);
  }
  return times;
}

function by_part(times) {
  const sums = new Map();
  for (const [name, ms] of times) sums.set(part_of(name), (sums.get(part_of(name)) || 0) + ms);
  return sums;
}

harness.build([['--preset', 'web-profile'], ['--build', '--preset', 'web-profile']]);
harness.build_all();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-profile-'));
const server = await harness.serve(process.env.PAGE || path.join(harness.root, 'build-web-profile', 'page'));
const columns = { page: [], cli: [], avx2: [] };
let functions = new Map(); // the page's, of the last run
const convert_ms = [];
try {
  const file = path.join(dir, 'three-minutes.wav');
  harness.speech_and_music(file, 180);
  const args = harness.zelk_args(path.basename(file), options);
  const browser = await harness.launch_chromium(cpu);
  try {
    const [page] = await browser.pages();
    await page.goto(`http://127.0.0.1:${server.address().port}/?workers=1`, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]');
    const worker = page.workers().find((one) => new URL(one.url()).pathname === '/worker.js');
    const sessions = [worker.client, await page.createCDPSession()];
    for (const session of sessions) {
      await session.send('Profiler.enable');
      await session.send('Profiler.setSamplingInterval', { interval: Number(process.env.INTERVAL || 1000) });
    }
    // A first run, not profiled: the code warms up.
    await harness.convert_in_page(page, file, options);
    for (let i = 0; i < runs; ++i) {
      columns.cli.push(by_part(perf_times(harness.zelk, args, dir)));
      if (process.env.AVX2) columns.avx2.push(by_part(perf_times(process.env.AVX2, args, dir)));
      for (const session of sessions) await session.send('Profiler.start');
      const shown = await harness.convert_in_page(page, file, options);
      const times = new Map();
      for (const [at, session] of sessions.entries()) {
        const { profile } = await session.send('Profiler.stop');
        if (process.env.SAVE) fs.writeFileSync(path.join(process.env.SAVE, `${['worker', 'page'][at]}-${i}.cpuprofile`), JSON.stringify(profile));
        for (const [name, ms] of self_times(profile)) times.set(name, (times.get(name) || 0) + ms);
      }
      if (shown.status !== '0') throw new Error(`page: ${shown.text}`);
      convert_ms.push(Number(await page.$eval('#status', (status) => status.dataset.convertMs)));
      columns.page.push(by_part(times));
      functions = times;
    }
  } finally {
    await browser.close();
  }
} finally {
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

const names = [...parts.map(([name]) => name), rest];
const medians = (column) => new Map(names.map((name) => [name, median(column.map((run) => run.get(name) || 0))]));
const page = medians(columns.page);
const cli = medians(columns.cli);
const avx2 = columns.avx2.length > 0 ? medians(columns.avx2) : null;
const ms = (value) => value.toFixed(0);
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '');
const total = (column) => [...column.values()].reduce((sum, value) => sum + value, 0);
console.log(`zelk -q, 3-minute file at 15625 Hz, on processor ${cpu}: medians of ${runs} runs, in ms`);
console.log('(the machine may be shared: other work moves these figures)\n');
console.log(`| Part | Page | CLI |${avx2 ? ' CLI, AVX2 |' : ''} Page / CLI |${avx2 ? ' Page / AVX2 |' : ''}`);
console.log(`|---|---|---|${avx2 ? '---|' : ''}---|${avx2 ? '---|' : ''}`);
const row = (name, p, c, a) =>
  console.log(`| ${name} | ${ms(p)} | ${ms(c)} |${avx2 ? ` ${ms(a)} |` : ''} ${ratio(p, c)} |${avx2 ? ` ${ratio(p, a)} |` : ''}`);
for (const name of names) row(name, page.get(name), cli.get(name), avx2?.get(name));
row('all', total(page), total(cli), avx2 && total(avx2));
console.log(`\nThe page's conversion, profiled (data-convert-ms): ${convert_ms.map(ms).join(', ')} ms`);
console.log('\nThe page\'s functions, last run:');
for (const [name, time] of [...functions].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
  console.log(`  ${ms(time).padStart(6)} ms  ${name}`);
}
