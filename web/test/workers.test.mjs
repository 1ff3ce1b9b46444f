// -q in the page on its search workers (worker/parallel_search.js), in
// headless Chromium, against build/zelk on the same files: the same report
// and bytes for 1, 2, 4 and all workers, with and without SIMD128, and a
// cancelled run on several workers followed by a new one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import * as harness from './harness.mjs';

let server;
let browser;
let dir;
const options = { rate: '15625', quality: true };

before(async () => {
  harness.build_all();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-workers-'));
  server = await harness.serve(harness.page_dir);
  browser = await harness.launch_chromium();
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// A page opened at `query` ("?workers=4"), ready; with the errors it raises.
async function open(query) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`http://127.0.0.1:${server.address().port}/${query}`, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return { page, errors };
}

// The bytes behind the page's download link.
async function downloaded(page) {
  const href = await page.$eval('#download', (link) => link.href);
  const bytes = await page.evaluate(async (url) => [...new Uint8Array(await (await fetch(url)).arrayBuffer())], href);
  return Buffer.from(bytes);
}

// Converts `file` with -q in `page` and checks the report and the bytes
// against the command line's.
async function converts_as_the_command_line(page, file, label) {
  const shown = await harness.convert_in_page(page, file, options);
  const cli = harness.command_line(file, harness.zelk_args(path.basename(file), options));
  assert.equal(shown.status, '0', `${label}: ${shown.text}`);
  assert.equal(shown.text, cli.stdout, `${label}: the report`);
  assert.ok(cli.bytes.equals(await downloaded(page)), `${label}: the bytes`);
}

// Sources of several segments each: speech and music whose states meet
// soon past each segment's start, and a steady sine, where the searches
// from other states may never meet the true one, so that the true search
// goes on through whole segments. Each ends inside a segment. And sources
// of one chunk and two, of which the workers search nothing or little.
const sources = () => [
  { name: 'speech-music.wav', make: (file) => harness.speech_and_music(file, 21.3) },
  { name: 'sine.wav', make: (file) => harness.wav(dir, path.basename(file), 16, 15625, 200_001, 'sine') },
  { name: 'chirp8.wav', make: (file) => harness.wav(dir, path.basename(file), 8, 22050, 300_007, 'chirp') },
  // The last chunk alone, searched in the page's worker: one chunk, two.
  { name: 'one-chunk.wav', make: (file) => harness.wav(dir, path.basename(file), 8, 11025, 6000, 'noisy_sine') },
  { name: 'two-chunks.wav', make: (file) => harness.wav(dir, path.basename(file), 8, 11025, 16000, 'noisy_sine') },
];

// The file of the source named `name`, made the first time.
function source_file(name) {
  const file = path.join(dir, name);
  if (!fs.existsSync(file)) sources().find((source) => source.name === name).make(file);
  return file;
}

describe('-q on the search workers writes the command line\u2019s bytes', () => {
  for (const query of ['?workers=1', '?workers=2', '?workers=4', '', '?workers=3&simd=0']) {
    const label = query === '' ? 'all workers' : query;
    test(label, async () => {
      const { page, errors } = await open(query);
      try {
        for (const { name } of sources()) {
          await converts_as_the_command_line(page, source_file(name), `${label}, ${name}`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }

  test('all workers are as many as the browser has processors', async () => {
    const { page } = await open('');
    try {
      const processors = await page.evaluate(() => navigator.hardwareConcurrency);
      await harness.convert_in_page(page, source_file('speech-music.wav'), options);
      const workers = await page.$eval('#status', (status) => status.dataset.workers);
      assert.equal(workers, String(processors));
    } finally {
      await page.close();
    }
  });
});

describe('a run on several workers', () => {
  test('cancelled part-way, with the codes and the time left shown, then a new run converts', async () => {
    const { page, errors } = await open('?workers=4');
    try {
      const long = path.join(dir, 'long.wav');
      harness.speech_and_music(long, 600);
      await (await page.$('#source')).uploadFile(long);
      if (!(await page.$eval('#quality', (box) => box.checked))) await page.click('#quality');
      await page.waitForSelector('#convert:not([disabled])');
      await page.click('#convert');
      // Some codes written, and a time left: "123,456 of 9,375,000 codes, about 4 s left".
      await page.waitForFunction(
        () => /^[\d,]+ of 9,375,000 codes, (about|less than) .* left$/.test(document.getElementById('progress-text').textContent) &&
          !document.getElementById('progress-text').textContent.startsWith('0 of'),
        { timeout: 60000 },
      );
      await page.click('#cancel');
      await page.waitForSelector('#report[data-status="cancelled"]', { timeout: 60000 });
      assert.equal(await page.$eval('#download', (link) => link.hidden), true);
      assert.equal(await page.$eval('#progress-text', (text) => text.textContent), '');
      // The workers' answers to the cancelled run do not reach the next.
      await converts_as_the_command_line(page, source_file('speech-music.wav'), 'after the cancel');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});
