// What the page's browser test and its timing script share: the builds,
// a static server on loopback, Chromium, the command line to compare with,
// and the steps of one conversion in the page.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const page_dir = path.join(root, 'build-web', 'page');
export const output_dir = path.join(root, 'build-web', 'page-test');
export const zelk = path.join(root, 'build', 'zelk');
export const make_wav = path.join(root, 'build', 'make_wav');
export const zelk_decode = path.join(root, 'build', 'zelk-decode');
// The samples zelk -p converts, as a WAV file (tests/prepared_wav.cpp).
export const prepared_wav = path.join(root, 'build', 'prepared_wav');

export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8', ...options });
  if (result.error) throw result.error;
  return result;
}

export function build(commands) {
  for (const args of commands) {
    const result = run('cmake', args);
    if (result.status !== 0) {
      throw new Error(`cmake ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
    }
  }
}

export function find_chromium() {
  for (const name of [process.env.CHROMIUM, process.env.CHROME_PATH]) {
    if (name) return name;
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    if (dir && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('No Chromium: install it (Debian: chromium) or set CHROMIUM to its path');
}

const content_types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
};

// A static server for the page's directory, on loopback only. `replaced`
// maps a path ('/zelk.wasm') to the bytes served in place of the file's.
export function serve(dir, replaced = {}) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    if (Object.hasOwn(replaced, name)) {
      response.writeHead(200, { 'content-type': content_types[path.extname(name)], 'cache-control': 'no-store' });
      response.end(replaced[name]);
      return;
    }
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'content-type': content_types[path.extname(file)] || 'application/octet-stream',
      'cache-control': 'no-store',
    });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The command line's answer for the same file name and options, run in a
// directory of its own holding a copy of the source.
export function command_line(source, args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-cli-'));
  const name = path.basename(source);
  fs.copyFileSync(source, path.join(dir, name));
  const started = process.hrtime.bigint();
  const result = run(zelk, args, { cwd: dir, encoding: 'latin1', maxBuffer: 1 << 28 });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const dest = args.find((arg) => arg.endsWith('.pcm'));
  const dest_path = dest && path.join(dir, dest);
  const bytes = dest_path && fs.existsSync(dest_path) ? fs.readFileSync(dest_path) : null;
  fs.rmSync(dir, { recursive: true, force: true });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr, bytes, seconds };
}

// A line run by sh in a directory of its own holding a copy of the source
// under `name`, with build/zelk first on PATH as `zelk`. Gives what it
// printed, its status, the bytes of `dest` and every name left in the
// directory.
export function shell_line(source, name, line, dest) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-sh-'));
  fs.copyFileSync(source, path.join(dir, name));
  const env = { ...process.env, PATH: `${path.dirname(zelk)}${path.delimiter}${process.env.PATH}` };
  const result = run('sh', ['-c', line], { cwd: dir, env, encoding: 'latin1', maxBuffer: 1 << 28 });
  const dest_path = path.join(dir, dest);
  const bytes = fs.existsSync(dest_path) ? fs.readFileSync(dest_path) : null;
  const names = fs.readdirSync(dir).sort();
  fs.rmSync(dir, { recursive: true, force: true });
  return { status: result.status, stdout: result.stdout, bytes, names };
}


// Builds the page and, if missing, the README's build of the command line.
export function build_all() {
  build([['--preset', 'web'], ['--build', '--preset', 'web']]);
  if (![zelk, make_wav, prepared_wav].every((program) => fs.existsSync(program))) {
    build([['--preset', 'default'], ['--build', '--preset', 'default']]);
  }
}

// Writes a fixture into `dir` with build/make_wav.
export function wav(dir, name, bits, rate, frames, signal) {
  const file = path.join(dir, name);
  const result = run(make_wav, [file, String(bits), String(rate), String(frames), signal]);
  if (result.status !== 0) throw new Error(`make_wav: ${result.stdout}`);
  return file;
}

// The speech-and-music source of the speed benches (build/zelk_parallel_source),
// `seconds` long, at `file`.
export function speech_and_music(file, seconds) {
  must_run(path.join(path.dirname(zelk), 'zelk_parallel_source'), ['write', file, String(seconds)]);
  return file;
}

// The median of the benches' runs (the upper one of an even count).
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Headless Chromium with the flags a closed machine needs; with `cpus` (a
// taskset list, "6-9"), started through taskset, so that every process it
// starts runs on those processors.
export function launch_chromium(cpus = null) {
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  // Chromium will not start as root with its sandbox; users never need this.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const user_dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-chromium-'));
  let executable = find_chromium();
  if (cpus) {
    const pinned = path.join(user_dir, 'pinned-chromium');
    fs.writeFileSync(pinned, `#!/bin/sh\nexec taskset -c ${cpus} ${executable} "$@"\n`, { mode: 0o755 });
    executable = pinned;
  }
  return puppeteer.launch({ executablePath: executable, headless: true, args, userDataDir: user_dir });
}

// What both page test files start from: everything built, the page served
// on 127.0.0.1 and open in a fresh Chromium, which saves downloads to a
// directory of fixtures of its own (`prefix` names it). `requests` and
// `page_errors` record what the page asks for and throws; `ready_at_request`
// counts the requests made by the time it was ready. close() ends it all.
export async function open_page(prefix) {
  build_all();
  fs.mkdirSync(output_dir, { recursive: true });
  const fixtures = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const downloads = path.join(fixtures, 'downloads');
  fs.mkdirSync(downloads);
  const server = await serve(page_dir);
  const browser = await launch_chromium();
  const page = await browser.newPage();
  const requests = [];
  const page_errors = [];
  await page.setViewport({ width: 1200, height: 1300 });
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => page_errors.push(String(error)));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return {
    server, browser, page, fixtures, downloads, requests, page_errors,
    ready_at_request: requests.length,
    async close() {
      await browser.close();
      server.close();
      fs.rmSync(fixtures, { recursive: true, force: true });
    },
  };
}

// Picks `file`, sets the options and converts; returns what #report shows,
// the status it is marked with, and whether the mark went and came back.
export async function convert_in_page(page, file, { rate, quality }) {
  const input = await page.$('#source');
  await input.uploadFile(file);
  await page.$eval(
    '#rate',
    (element, value) => {
      element.value = value;
      element.dispatchEvent(new Event('input'));
    },
    rate,
  );
  if ((await page.$eval('#quality', (element) => element.checked)) !== quality) {
    await page.click('#quality');
  }
  await page.waitForSelector('#convert:not([disabled])');
  // Every change of #report's mark, to see it go when the conversion starts.
  const marked_before = await page.evaluate(() => {
    const report = document.getElementById('report');
    window.report_marks = [];
    window.report_watch?.disconnect();
    window.report_watch = new MutationObserver(() => window.report_marks.push(report.dataset.status ?? null));
    window.report_watch.observe(report, { attributes: true, attributeFilter: ['data-status'] });
    return report.hasAttribute('data-status');
  });
  await page.click('#convert');
  await page.waitForSelector('#report[data-status]', { timeout: 600000 });
  const shown = await page.$eval('#report', (element) => ({
    status: element.dataset.status,
    text: element.textContent,
    marks: window.report_marks,
  }));
  // Unmarked when the conversion started, marked when it ended.
  shown.marks_as_expected =
    JSON.stringify(shown.marks) === JSON.stringify(marked_before ? [null, shown.status] : [shown.status]);
  return shown;
}

// The command line's arguments for the page's options, in the page's order.
export function zelk_args(name, { rate, quality }) {
  const args = quality ? ['-q'] : [];
  args.push(name, name.replace(/\.wav$/, '.pcm'));
  if (rate !== '') args.push(`-f=${rate}`);
  return args;
}

// zelk's usage text: what it prints for a command line it does not take.
export function printed_usage(cli) {
  return cli.stdout.includes('usage:');
}

// The bytes behind the link `selector` (with a download name), as the
// browser saves them into `dir`.
export async function download_link(page, dir, selector) {
  for (const leftover of fs.readdirSync(dir)) fs.rmSync(path.join(dir, leftover));
  const name = await page.$eval(selector, (link) => link.getAttribute('download'));
  await page.click(selector);
  for (let i = 0; i < 600; ++i) {
    const names = fs.readdirSync(dir);
    if (names.includes(name) && !names.some((entry) => entry.endsWith('.crdownload'))) {
      return { name, bytes: fs.readFileSync(path.join(dir, name)) };
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no download of ${name}`);
}

// The first channel of a WAV file (integer PCM of 8 to 32 bits, or 32-bit
// float), on the 16-bit scale, with its rate, read chunk by chunk.
export function read_wav(bytes) {
  let format = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      let tag = bytes.readUInt16LE(at + 8);
      if (tag === 0xfffe) tag = bytes.readUInt16LE(at + 32);
      format = { tag, channels: bytes.readUInt16LE(at + 10), rate: bytes.readUInt32LE(at + 12), align: bytes.readUInt16LE(at + 20), bits: bytes.readUInt16LE(at + 22) };
    } else if (id === 'data') {
      const end = Math.min(bytes.length, at + 8 + size);
      const frames = Math.floor((end - at - 8) / format.align);
      const samples = new Float64Array(frames);
      for (let i = 0, p = at + 8; i < frames; ++i, p += format.align) {
        if (format.tag === 3) samples[i] = bytes.readFloatLE(p) * 32768;
        else if (format.bits === 8) samples[i] = (bytes[p] - 128) * 256;
        else samples[i] = bytes.readIntLE(p, format.bits / 8) / 2 ** (format.bits - 16);
      }
      return { ...format, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// The SNR in dB of `test` against `reference`, over the samples both hold,
// at the lag within ±max_lag samples that gives the best (decoders of a
// compressed file may trim its start differently).
export function snr_db(reference, test, max_lag = 0) {
  const at_lag = (lag) => {
    let signal = 0;
    let noise = 0;
    const from = Math.max(0, -lag);
    const to = Math.min(reference.length, test.length - lag);
    for (let i = from; i < to; ++i) {
      const r = reference[i];
      const d = r - test[i + lag];
      signal += r * r;
      noise += d * d;
    }
    return 10 * Math.log10(signal / noise);
  };
  let best = at_lag(0);
  for (let lag = -max_lag; lag <= max_lag; ++lag) {
    if (lag !== 0) best = Math.max(best, at_lag(lag));
  }
  return best;
}

// Runs a program, failing with what it printed.
export function must_run(command, args, options = {}) {
  const result = run(command, args, { encoding: 'latin1', maxBuffer: 1 << 28, ...options });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stdout}${result.stderr}`);
  return result;
}
