// The page in a real browser: builds it (the `web` preset), serves
// build-web/page on 127.0.0.1, drives headless Chromium through it and
// compares what it shows and downloads with the command line's zelk
// (build/zelk, from the README's build) on the same file and options.
//
//   npm ci && npm test        (in web/test)
//
// Chromium is the first of $CHROMIUM, $CHROME_PATH or `chromium` on PATH.
// The screenshot goes to build-web/page-test/page.png.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as harness from './harness.mjs';
import { command_line, output_dir, page_dir, printed_usage, shell_line, zelk_args } from './harness.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let session;
let browser;
let page;
let fixtures;
let downloads;
let ready_at_request = 0;
let requests = [];
let page_errors = [];

const wav = (...args) => harness.wav(fixtures, ...args);

// A tab of its own on the page served with the files `replaced`, once its
// body is marked ready as `ready`, for `use`; closed after, with its server.
async function in_served_tab(replaced, ready, use) {
  const server = await harness.serve(page_dir, replaced);
  const tab = await browser.newPage();
  try {
    await tab.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
    await tab.waitForSelector(`body[data-ready="${ready}"]`, { timeout: 30000 });
    return await use(tab);
  } finally {
    await tab.close();
    server.close();
  }
}

// One conversion in the page, whose report loses its mark when it starts.
async function convert_in_page(file, options) {
  const shown = await harness.convert_in_page(page, file, options);
  assert.ok(shown.marks_as_expected, `data-status changes: ${JSON.stringify(shown.marks)}`);
  return shown;
}

before(async () => {
  // The page, and the command line it is compared with (the README's build).
  session = await harness.open_page('zelk-page-');
  ({ browser, page, fixtures, downloads, requests, page_errors, ready_at_request } = session);
});

after(async () => {
  await session?.close();
});

// The bytes behind #download, fetched as the browser saves them.
async function downloaded(name) {
  for (const leftover of fs.readdirSync(downloads)) fs.rmSync(path.join(downloads, leftover));
  assert.equal(await page.$eval('#download', (link) => link.getAttribute('download')), name);
  await page.click('#download');
  const file = path.join(downloads, name);
  for (let i = 0; i < 300; ++i) {
    const names = fs.readdirSync(downloads);
    if (names.includes(name) && !names.some((entry) => entry.endsWith('.crdownload'))) {
      return fs.readFileSync(file);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no download of ${name}`);
}

const download_shown = () => page.$eval('#download', (link) => !link.hidden && link.offsetParent !== null);
// Types a rate into #rate as a person would: the value, then its input event.
const type_rate = (text) =>
  page.$eval(
    '#rate',
    (input, value) => {
      input.value = value;
      input.dispatchEvent(new Event('input'));
    },
    text,
  );

describe('the page converts as the command line does', () => {
  test('offers the machine\u2019s five rates as buttons, named by clock and divider, and another rate', async () => {
    const offered = await page.$$eval('input[name="machine-rate"]', (choices) =>
      choices.map((choice) => [choice.value, choice.closest('label').textContent.replace(/\s+/g, ' ').trim()]),
    );
    assert.deepEqual(
      offered.map(([value]) => value),
      ['15625', '10417', '7813', '5208', '3906', 'another'],
    );
    for (const [value, label] of offered.slice(0, 5)) assert.match(label, new RegExp(`^${value} Hz [48] MHz ÷ (512|768|1024)`));
    assert.equal(offered[5][1], 'Another rate');
    // A button fills #rate in; #rate, typed in, lights the button of its
    // rate, or "another rate"; that one hands #rate to the keyboard.
    const state = () =>
      page.evaluate(() => ({
        rate: document.getElementById('rate').value,
        chosen: document.querySelector('input[name="machine-rate"]:checked')?.value,
        note: document.getElementById('rate-name').textContent,
        focused: document.activeElement.id,
      }));
    await page.click('input[name="machine-rate"][value="7813"]');
    assert.deepEqual(await state(), { rate: '7813', chosen: '7813', note: '8 MHz ÷ 1024, or 4 MHz ÷ 512', focused: '' });
    await type_rate('5208');
    assert.equal((await state()).chosen, '5208');
    await type_rate('12000');
    assert.deepEqual({ ...(await state()), focused: '' }, { rate: '12000', chosen: 'another', note: 'not one of the machine\u2019s rates', focused: '' });
    await page.click('input[name="machine-rate"][value="3906"]');
    await page.click('input[name="machine-rate"][value="another"]');
    assert.deepEqual(await state(), { rate: '3906', chosen: 'another', note: '4 MHz ÷ 1024', focused: 'rate' });
    await page.keyboard.type('10417');
    assert.deepEqual({ ...(await state()), focused: '' }, { rate: '10417', chosen: '10417', note: '8 MHz ÷ 768', focused: '' });
    await type_rate('15625');
  });

  const cases = [
    { name: 'chirp8.wav', bits: 8, rate: 22050, frames: 33075, signal: 'chirp', options: { rate: '15625', quality: false } },
    { name: 'chirp8q.wav', bits: 8, rate: 22050, frames: 33075, signal: 'chirp', options: { rate: '7813', quality: true } },
    { name: 'tone16.wav', bits: 16, rate: 44100, frames: 66150, signal: 'noisy_sine', options: { rate: '10417', quality: false } },
    { name: 'tone16q.wav', bits: 16, rate: 44100, frames: 66150, signal: 'noisy_sine', options: { rate: '15625', quality: true } },
    { name: 'default16.wav', bits: 16, rate: 8000, frames: 4000, signal: 'sine', options: { rate: '', quality: false } },
  ];
  for (const c of cases) {
    const label = `${c.bits}-bit, ${c.options.quality ? '-q, ' : ''}${c.options.rate || 'default'} Hz`;
    test(label, async () => {
      const file = wav(c.name, c.bits, c.rate, c.frames, c.signal);
      const cli = command_line(file, zelk_args(c.name, c.options));
      // A -q that zelk refuses, or that changes nothing, fails here: the
      // comparison below would then not show that the page passes it on.
      assert.equal(printed_usage(cli), false, cli.stdout);
      assert.equal(cli.status, 0, cli.stdout);
      if (c.options.quality) {
        const greedy = command_line(file, zelk_args(c.name, { ...c.options, quality: false }));
        assert.ok(!greedy.bytes.equals(cli.bytes), '-q and greedy codes differ for this file');
      }
      const shown = await convert_in_page(file, c.options);
      assert.equal(shown.text, cli.stdout);
      assert.equal(shown.status, '0');
      assert.ok(await download_shown());
      const bytes = await downloaded(c.name.replace(/\.wav$/, '.pcm'));
      assert.ok(bytes.length > 0);
      assert.ok(bytes.equals(cli.bytes), 'the downloaded bytes are those zelk writes');
    });
  }
});

describe('a WAV file of a header and no samples converts as the command line does', () => {
  // make_wav's 44-byte header, whose data size is 0, and the same cut to
  // 40-43 bytes: a header that ends before its data size.
  for (const [bits, size] of [[8, 40], [16, 41], [8, 43], [16, 44]]) {
    test(`${bits}-bit, ${size} bytes`, async () => {
      const name = `header${bits}-${size}.wav`;
      const file = wav(name, bits, 11025, 0, 'sine');
      const whole = fs.readFileSync(file);
      assert.equal(whole.length, 44);
      fs.writeFileSync(file, whole.subarray(0, size));
      const options = { rate: '15625', quality: false };
      const cli = command_line(file, zelk_args(name, options));
      assert.equal(cli.status, 0, cli.stdout);
      const shown = await convert_in_page(file, options);
      assert.equal(shown.text, cli.stdout);
      assert.equal(shown.status, '0');
      assert.match(await page.$eval('#status', (element) => element.textContent), /^Converted in /);
      assert.ok(await download_shown());
      assert.ok((await downloaded(name.replace(/\.wav$/, '.pcm'))).equals(cli.bytes));
      assert.equal(await page.$eval('#status', (element) => element.dataset.preview), 'made');
    });
  }
});

describe('the command line shown is the one the page ran, quoted for a shell', () => {
  // Each line, run by sh next to a copy of the file, makes the same report
  // and bytes, and nothing else: no file made by a substitution, no output
  // from a second command.
  const cases = [
    {
      name: '$(touch pwned);ls.wav',
      rate: '7813',
      command: "zelk '$(touch pwned);ls.wav' '$(touch pwned);ls.pcm' -f=7813",
    },
    {
      name: "it's `id` & more.wav",
      rate: '7813',
      command: "zelk 'it'\\''s `id` & more.wav' 'it'\\''s `id` & more.pcm' -f=7813",
    },
    {
      name: '-looks-like-an-option.wav',
      rate: '7813',
      command: 'zelk ./-looks-like-an-option.wav ./-looks-like-an-option.pcm -f=7813',
    },
    { name: 'plain_name-1+2=3.wav', rate: '7813', command: 'zelk plain_name-1+2=3.wav plain_name-1+2=3.pcm -f=7813' },
    // zelk reads 7813 from this option and ignores the rest: the line shows
    // the one argument it was given.
    { name: 'rate.wav', rate: '7813 -q', command: "zelk rate.wav rate.pcm '-f=7813 -q'" },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const file = wav(c.name, 8, 11025, 4000, 'noisy_sine');
      const shown = await convert_in_page(file, { rate: c.rate, quality: false });
      assert.equal(shown.status, '0', shown.text);
      const command = await page.$eval('#command', (element) => element.dataset.command);
      assert.equal(command, c.command);
      const dest = c.name.replace(/\.wav$/, '.pcm');
      const ran = shell_line(file, c.name, command, dest);
      assert.deepEqual(ran.names, [c.name, dest].sort());
      assert.equal(ran.status, 0, ran.stdout);
      assert.equal(ran.stdout, shown.text);
      assert.ok(ran.bytes.equals(await downloaded(dest)), 'the line writes the bytes the page offers');
    });
  }
});

describe('the rate field takes only what zelk reads as a rate of 1 to 2147483647', () => {
  // The field's text, trimmed, goes after "-f=" as it stands. zelk skips white space,
  // reads a sign and the digits up to the first other character, modulo 2^32.
  const texts = [
    ['15625', 15625],
    ['1', 1],
    ['2147483647', 2147483647],
    ['+7813', 7813],
    ['  7813', 7813],
    ['7813 -q', 7813],
    ['007813Hz', 7813],
    ['4294967297', 1],
    ['abc', 0],
    ['0', 0],
    ['-0', 0],
    ['-1', 4294967295],
    ['-7813', 4294959483],
    ['4294967296', 0],
    ['2147483648', 2147483648],
    ['-f=7813', 0],
    ['+-7813', 0],
  ];
  test('each text, as zelk reads it', async () => {
    const file = wav('rates.wav', 8, 11025, 100, 'sine');
    await page.$('#source').then((input) => input.uploadFile(file));
    for (const [text, rate] of texts) {
      const taken = rate >= 1 && rate <= 2147483647;
      // The command line agrees: it converts at that rate, or prints its usage.
      const cli = command_line(file, zelk_args('rates.wav', { rate: text.trim(), quality: false }));
      assert.equal(printed_usage(cli), !taken, `zelk -f=${text.trim()}: ${cli.stdout}`);
      if (taken) assert.match(cli.stdout, new RegExp(`Frequency +: 11025 Hz +${rate} Hz\n`), text);
      const shown = await page.$eval(
        '#rate',
        (input, value) => {
          input.value = value;
          input.dispatchEvent(new Event('input'));
          const note = document.getElementById('rate-name');
          return {
            refused: note.dataset.refused,
            note: note.textContent,
            disabled: document.getElementById('convert').disabled,
          };
        },
        text,
      );
      assert.equal(shown.refused, String(!taken), text);
      assert.equal(shown.disabled, !taken, text);
      if (!taken) assert.match(shown.note, new RegExp(`reads this as ${rate} Hz, and takes only 1 to 2147483647`));
      else if (text.trim() !== String(rate)) assert.match(shown.note, new RegExp(`reads this as ${rate} Hz`), text);
    }
    // An empty field gives no option: zelk's default.
    await page.$eval('#rate', (input) => {
      input.value = '';
      input.dispatchEvent(new Event('input'));
    });
    assert.equal(await page.$eval('#convert', (button) => button.disabled), false);
  });
});

describe('an output too long to preview', () => {
  test('a 1 Hz header: the message about the preview, and the whole download', async () => {
    // 3000 frames at 1 Hz, at 15625 Hz: 46,875,000 codes, whose preview
    // would be a 187.5 MB WAV file.
    const file = wav('one-hertz.wav', 8, 1, 3000, 'noise');
    const options = { rate: '15625', quality: false };
    const cli = command_line(file, zelk_args('one-hertz.wav', options));
    assert.equal(cli.status, 0, cli.stdout);
    const shown = await convert_in_page(file, options);
    assert.equal(shown.status, '0');
    assert.equal(shown.text, cli.stdout);
    const status = await page.$eval('#status', (element) => ({ ...element.dataset, text: element.textContent }));
    assert.equal(status.preview, 'too large');
    // Chromium lets the page keep its output on disk, not in memory.
    assert.equal(status.stored, 'disk');
    assert.match(status.text, /No preview: what the machine plays would be a WAV file of [\d.]+ MiB/);
    assert.equal(await page.$eval('#play-preview', (button) => button.disabled), true);
    assert.equal(await page.$eval('#download-preview', (link) => link.hidden), true);
    assert.ok(await download_shown());
    assert.ok((await downloaded('one-hertz.pcm')).equals(cli.bytes));
  });
});

describe('a refused file gets zelk\u2019s message, and the page goes on working', () => {
  test('not a WAV file, empty: zelk\u2019s message and the page\u2019s', async () => {
    fs.writeFileSync(path.join(fixtures, 'notes.wav'), 'These are not samples.\n'.repeat(10));
    fs.writeFileSync(path.join(fixtures, 'empty.wav'), '');
    const refused = [
      { name: 'notes.wav', message: 'Unexpected data format\n' },
      { name: 'empty.wav', message: 'Unexpected data format\n' },
    ];
    const options = { rate: '15625', quality: false };
    for (const { name, message } of refused) {
      const file = path.join(fixtures, name);
      const cli = command_line(file, zelk_args(name, options));
      assert.equal(cli.status, 1);
      assert.ok(cli.stdout.endsWith(message), cli.stdout);
      const shown = await convert_in_page(file, options);
      assert.equal(shown.text, cli.stdout, name);
      assert.equal(shown.status, '1', name);
      assert.equal(await download_shown(), false, `${name}: no download`);
      const status = await page.$eval('#status', (element) => element.textContent);
      assert.match(status, /not a sound file this browser can decode/, name);
      assert.equal(await page.$eval('#progress', (bar) => bar.value), 0, `${name}: the progress bar empty`);
    }
    // Still usable: a good file converts after them.
    const good = wav('after.wav', 8, 11025, 11025, 'sine');
    const cli = command_line(good, zelk_args('after.wav', options));
    const shown = await convert_in_page(good, options);
    assert.equal(shown.status, '0');
    assert.equal(shown.text, cli.stdout);
    assert.ok((await downloaded('after.pcm')).equals(cli.bytes));
  });

  test('stereo, which zelk refuses, is prepared in the browser and converts', async () => {
    const mono = fs.readFileSync(wav('stereo.wav', 16, 22050, 4000, 'sine'));
    // The same samples, read as 2000 stereo frames: a consistent header.
    mono.writeUInt16LE(2, 22);
    mono.writeUInt32LE(22050 * 4, 28);
    mono.writeUInt16LE(4, 32);
    fs.writeFileSync(path.join(fixtures, 'stereo.wav'), mono);
    const options = { rate: '15625', quality: false };
    const cli = command_line(path.join(fixtures, 'stereo.wav'), zelk_args('stereo.wav', options));
    assert.ok(cli.stdout.endsWith("Can't treat multi-channel data\n"), cli.stdout);
    const shown = await convert_in_page(path.join(fixtures, 'stereo.wav'), options);
    assert.equal(shown.status, '0');
    assert.match(shown.text, /Frequency           : 15625 Hz         15625 Hz/);
    const notes = await page.$eval('#notes', (element) => element.textContent);
    assert.match(notes, /Source: WAV, 16-bit integer, 22050 Hz, 2 channels/);
    assert.match(notes, /Prepared in the browser: mono \(the mean of 2 channels\), 16-bit, 15625 Hz, band-limited, as zelk -p does\./);
    assert.ok(await download_shown());
    // The command line's zelk -p, the notes' line, makes the same report and bytes.
    assert.match(notes, /zelk stereo\.wav stereo\.pcm -p -f=15625/);
    const with_p = command_line(path.join(fixtures, 'stereo.wav'), ['stereo.wav', 'stereo.pcm', '-p', '-f=15625']);
    assert.equal(with_p.status, 0, with_p.stdout);
    assert.equal(shown.text, with_p.stdout);
    assert.ok(with_p.bytes.equals(await downloaded('stereo.pcm')), 'zelk -p gives the page\'s .pcm');
  });
});

describe('a file dropped on the page', () => {
  test('is picked as if chosen, and converts', async () => {
    const file = wav('dropped.wav', 8, 11025, 5000, 'noisy_sine');
    const options = { rate: '5208', quality: false };
    const cli = command_line(file, zelk_args('dropped.wav', options));
    const picked = await page.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'dropped.wav', { type: 'audio/wav' }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      return document.getElementById('source').files[0]?.name;
    }, fs.readFileSync(file).toString('base64'));
    assert.equal(picked, 'dropped.wav');
    await page.$eval('#rate', (input) => {
      input.value = '5208';
    });
    await page.$eval('#quality', (box) => {
      box.checked = false;
    });
    await page.click('#convert');
    await page.waitForSelector('#report[data-status]');
    assert.equal(await page.$eval('#report', (element) => element.textContent), cli.stdout);
    assert.ok((await downloaded('dropped.pcm')).equals(cli.bytes));
  });
});

// Waits until the audio element `id` is playing and has moved on.
function starts_playing(id) {
  return page.waitForFunction(
    (id) => {
      const audio = document.getElementById(id);
      return !audio.paused && audio.currentTime > 0;
    },
    { timeout: 10000 },
    id,
  );
}

describe('the preview and the picture', () => {
  test('the preview plays, the picture shows both signals; screenshot', async () => {
    const file = wav('voice.wav', 16, 22050, 66150, 'chirp');
    const shown = await convert_in_page(file, { rate: '15625', quality: false });
    assert.equal(shown.status, '0');
    assert.equal(await page.$eval('#play-preview', (button) => button.disabled), false);
    await page.click('#play-preview');
    await starts_playing('preview-audio');
    // What plays is zelk-decode's WAV of the codes, at the chosen rate.
    const played = await page.$eval('#preview-audio', async (audio) => {
      const bytes = new Uint8Array(await (await fetch(audio.src)).arrayBuffer());
      return { size: bytes.length, rate: new DataView(bytes.buffer).getUint32(24, true) };
    });
    const pcm = await downloaded('voice.pcm');
    assert.deepEqual(played, { size: 44 + 4 * pcm.length, rate: 15625 });
    await page.click('#play-preview'); // stops it
    assert.equal(await page.$eval('#preview-audio', (audio) => audio.paused), true);

    // The source plays too.
    await page.click('#play-source');
    await starts_playing('source-audio');
    await page.click('#play-source');

    // The picture: the source's colour and the rebuilt signal's both drawn
    // in the overviews and in the close look.
    await page.$eval('#zoom-span', (select) => {
      select.value = '0.005';
      select.dispatchEvent(new Event('change'));
    });
    await page.$eval('#zoom-at', (range) => {
      range.value = '1000'; // 0.3 s into the chirp, near 1.3 kHz
      range.dispatchEvent(new Event('input'));
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const colours = await page.$eval('#picture', (canvas) => {
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const count = (r, g, b, top, bottom) => {
        let n = 0;
        for (let y = top; y < bottom; ++y) {
          for (let x = 0; x < canvas.width; ++x) {
            const i = 4 * (y * canvas.width + x);
            if (Math.abs(data[i] - r) < 40 && Math.abs(data[i + 1] - g) < 40 && Math.abs(data[i + 2] - b) < 40) ++n;
          }
        }
        return n;
      };
      return {
        source_overview: count(31, 95, 191, 0, 140),
        preview_overview: count(210, 69, 43, 140, 260),
        source_close: count(31, 95, 191, 270, canvas.height),
        preview_close: count(210, 69, 43, 270, canvas.height),
      };
    });
    for (const [part, pixels] of Object.entries(colours)) assert.ok(pixels > 200, `${part}: ${pixels} pixels`);
    await page.screenshot({ path: path.join(output_dir, 'page.png'), fullPage: true });
  });
});

describe('large files', () => {
  test('a 10-minute 16-bit 44.1 kHz file converts with progress, as the command line does', async (t) => {
    const file = wav('ten-minutes.wav', 16, 44100, 600 * 44100, 'noisy_sine');
    const options = { rate: '15625', quality: false };
    const cli = command_line(file, zelk_args('ten-minutes.wav', options));
    assert.equal(cli.status, 0);
    // The page's progress and its responsiveness, sampled from the page itself.
    await page.evaluate(() => {
      window.progress_seen = [];
      window.progress_timer = setInterval(() => {
        window.progress_seen.push(document.getElementById('progress').value);
      }, 20);
    });
    const started = Date.now();
    const shown = await convert_in_page(file, options);
    const seconds = (Date.now() - started) / 1000;
    const seen = await page.evaluate(() => {
      clearInterval(window.progress_timer);
      return window.progress_seen;
    });
    assert.equal(shown.status, '0');
    assert.equal(shown.text, cli.stdout);
    assert.ok(seen.some((value) => value > 0 && value < 0.9), `progress seen: ${seen.join(' ')}`);
    const hash = await page.$eval('#download', async (link) => {
      const bytes = await (await fetch(link.href)).arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
    });
    assert.equal(hash, sha256(cli.bytes));
    const ms = await page.$eval('#status', (element) => ({ ...element.dataset }));
    const s = (value) => `${(value / 1000).toFixed(2)} s`;
    t.diagnostic(
      `10 minutes, 16-bit 44100 Hz -> 15625 Hz: zelk in the page ${s(ms.convertMs)}, ` +
        `zelk-decode ${s(ms.decodeMs)}, picture ${s(ms.pictureMs)}, worker ${s(ms.totalMs)}, ` +
        `click to report ${seconds.toFixed(2)} s; build/zelk ${cli.seconds.toFixed(2)} s`,
    );
  });

  test('a 200 MB file converts as the command line does', async () => {
    const frames = 100 * 1024 * 1024; // 200 MiB of 16-bit samples
    const file = wav('long.wav', 16, 44100, frames, 'chirp');
    const options = { rate: '7813', quality: false };
    const cli = command_line(file, zelk_args('long.wav', options));
    assert.equal(cli.status, 0);
    const shown = await convert_in_page(file, options);
    assert.equal(shown.status, '0');
    assert.equal(shown.text, cli.stdout);
    const hash = await page.$eval('#download', async (link) => {
      const bytes = await (await fetch(link.href)).arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
    });
    assert.equal(hash, sha256(cli.bytes));
  });
});

describe('where the outputs are kept', () => {
  // Chromium gives the worker its private file system; without it the
  // outputs are Blobs made of 4 MiB pieces. Either way the download is
  // zelk's bytes and the preview is zelk-decode's.
  const without_disk = `delete self.FileSystemFileHandle.prototype.createSyncAccessHandle;\n${fs.readFileSync(
    path.join(page_dir, 'worker.js'),
    'utf8',
  )}`;
  const cases = [
    { label: 'on disk', replaced: {}, stored: 'disk' },
    { label: 'in memory, in pieces', replaced: { '/worker.js': without_disk }, stored: 'memory' },
  ];
  for (const c of cases) {
    test(c.label, async () => {
      // 9 MB of 8-bit samples at 15625 Hz: a 4.5 MB stream and an 18 MB preview.
      const file = wav('kept.wav', 8, 15625, 9_000_000, 'noisy_sine');
      const options = { rate: '15625', quality: false };
      const cli = command_line(file, zelk_args('kept.wav', options));
      assert.equal(cli.status, 0, cli.stdout);
      const pcm_file = path.join(fixtures, 'kept.pcm');
      const preview_file = path.join(fixtures, 'kept-preview.wav');
      fs.writeFileSync(pcm_file, cli.bytes);
      const decoded = harness.run(harness.zelk_decode, ['kept.pcm', 'kept-preview.wav', '-f=15625'], { cwd: fixtures });
      assert.equal(decoded.status, 0, decoded.stdout);
      await in_served_tab(c.replaced, 'true', async (other) => {
        const shown = await harness.convert_in_page(other, file, options);
        assert.equal(shown.status, '0');
        assert.equal(shown.text, cli.stdout);
        assert.equal(await other.$eval('#status', (element) => element.dataset.stored), c.stored);
        const hashes = await other.evaluate(async () => {
          const hash = async (url) => {
            const bytes = await (await fetch(url)).arrayBuffer();
            const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
            return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
          };
          return {
            pcm: await hash(document.getElementById('download').href),
            preview: await hash(document.getElementById('download-preview').href),
          };
        });
        assert.equal(hashes.pcm, sha256(cli.bytes));
        assert.equal(hashes.preview, sha256(fs.readFileSync(preview_file)));
      });
    });
  }

  test('files left by a closed page go when another page starts converting', async () => {
    // The directories of the page's private file system, as names.
    const directories = (tab) =>
      tab.evaluate(async () => {
        const root = await (await navigator.storage.getDirectory()).getDirectoryHandle('zelk', { create: true });
        const names = [];
        for await (const name of root.keys()) names.push(name);
        return names.sort();
      });
    const file = wav('left.wav', 8, 11025, 2000, 'sine');
    const options = { rate: '15625', quality: false };
    const open_and_convert = async () => {
      const tab = await browser.newPage();
      await tab.goto(page.url(), { waitUntil: 'load' });
      await tab.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
      assert.equal((await harness.convert_in_page(tab, file, options)).status, '0');
      return tab;
    };
    const before = await directories(page);
    const first = await open_and_convert();
    const with_first = await directories(first);
    const left = with_first.filter((name) => !before.includes(name));
    assert.equal(left.length, 1, `new directories: ${left}`);
    await first.close();
    const second = await open_and_convert();
    try {
      const after = await directories(second);
      assert.ok(!after.includes(left[0]), `${left[0]} still there: ${after}`);
      // This page's own directory, whose worker lives, stays.
      assert.ok(after.some((name) => before.includes(name)), `${after} against ${before}`);
    } finally {
      await second.close();
    }
  });
});

describe('a destination that fills up', () => {
  // The worker's private file system refuses every write past its first
  // `room` bytes, as a full disk or a spent quota would: zelk's run fails,
  // says so, and offers nothing to download, whichever encoder wrote, and
  // though the page's zelk holds its writes back in pieces as a FILE* does,
  // so that with room for all but the last piece only the final flush fails.
  const filling = (room) => `{
  let left = ${room};
  const write = FileSystemSyncAccessHandle.prototype.write;
  FileSystemSyncAccessHandle.prototype.write = function (bytes, options) {
    left -= bytes.byteLength;
    if (left < 0) throw new DOMException('no room', 'QuotaExceededError');
    return write.call(this, bytes, options);
  };
}
${fs.readFileSync(path.join(page_dir, 'worker.js'), 'utf8')}`;
  // 1,000,000 codes: 500,000 bytes of stream, the last piece of -q's
  // some 41 KB.
  const cases = [
    { quality: false, room: 200_000 },
    { quality: true, room: 200_000 },
    { quality: false, room: 480_000 },
    { quality: true, room: 480_000 },
  ];
  for (const { quality, room } of cases) {
    test(`${quality ? '-q' : 'the default encoder'}, room for ${room} bytes`, async () => {
      const file = wav('full.wav', 8, 15625, 1_000_000, 'noisy_sine');
      const options = { rate: '15625', quality };
      await in_served_tab({ '/worker.js': filling(room) }, 'true', async (other) => {
        const shown = await harness.convert_in_page(other, file, options);
        assert.notEqual(shown.status, '0', shown.text);
        assert.match(shown.text, /Can't write full\.pcm/);
        assert.equal(await other.$eval('#status', (element) => element.dataset.stored), 'disk');
        assert.ok(await other.$eval('#download', (link) => link.hidden || !link.href), 'a download offered');
      });
    });
  }
});

describe('a module that does not load', () => {
  // A module with one import the page's runtime does not give: it compiles,
  // and its instantiation fails.
  const unlinkable = Buffer.from([
    ...[0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00],
    ...[0x01, 0x04, 0x01, 0x60, 0x00, 0x00], // one type: () -> ()
    ...[0x02, 0x0d, 0x01, 0x07, ...Buffer.from('missing'), 0x01, 0x66, 0x00, 0x00], // import missing.f
  ]);
  const cases = [
    { label: 'one that does not compile', wasm: Buffer.from('not a WebAssembly module'), ready: 'broken' },
    { label: 'one that does not instantiate', wasm: unlinkable, ready: 'true' },
  ];
  for (const c of cases) {
    test(`${c.label}: a message, and the controls back`, async () => {
      await in_served_tab({ '/zelk.wasm': c.wasm }, c.ready, async (other) => {
        if (c.ready === 'broken') {
          assert.match(await other.$eval('#status', (element) => element.textContent), /could not load zelk/);
        }
        const input = await other.$('#source');
        await input.uploadFile(wav('unloaded.wav', 8, 11025, 1000, 'sine'));
        // Twice: the controls come back each time.
        for (let i = 0; i < 2; ++i) {
          await other.waitForSelector('#convert:not([disabled])');
          await other.click('#convert');
          await other.waitForFunction(
            () => document.getElementById('status').textContent.startsWith('Something went wrong'),
            { timeout: 30000 },
          );
          assert.equal(await other.$eval('#convert', (button) => button.disabled), false);
          assert.equal(await other.$eval('#source', (source) => source.disabled), false);
          assert.equal(await other.$eval('#report', (report) => report.hasAttribute('data-status')), false);
        }
      });
    });
  }
});

describe('a module that loads at the second try', () => {
  test('the next Convert loads it, and the page converts and reads the rate as zelk does', async () => {
    // The first zelk.wasm served does not compile; the next is the module.
    const module = fs.readFileSync(path.join(page_dir, 'zelk.wasm'));
    let served = 0;
    const replaced = {
      get '/zelk.wasm'() {
        return ++served === 1 ? Buffer.from('not a WebAssembly module') : module;
      },
    };
    await in_served_tab(replaced, 'broken', async (other) => {
      const file = wav('second-try.wav', 16, 22050, 22050, 'sine');
      const options = { rate: '15625', quality: false };
      const cli = command_line(file, zelk_args('second-try.wav', options));
      const shown = await harness.convert_in_page(other, file, options);
      assert.equal(shown.status, '0');
      assert.equal(shown.text, cli.stdout);
      assert.equal(served, 2);
      assert.equal(await other.$eval('body', (body) => body.dataset.ready), 'true');
      assert.equal(await other.$eval('#rate-name', (note) => note.textContent), '8 MHz ÷ 512');
    });
  });
});

// What the page shows of a run: its report, its links and what they point
// to, the preview, the notes and the picture's words.
const results_shown = (tab) =>
  tab.evaluate(() => {
    const link = (id) => {
      const element = document.getElementById(id);
      return { hidden: element.hidden, href: element.getAttribute('href') };
    };
    return {
      report: document.getElementById('report').textContent,
      status: document.getElementById('report').dataset.status ?? null,
      command: document.getElementById('command').textContent,
      notes: !document.getElementById('notes-section').hidden,
      download: link('download'),
      preview: link('download-preview'),
      prepared: link('prepared'),
      play_preview: !document.getElementById('play-preview').disabled,
      picture: document.getElementById('picture-caption').textContent,
    };
  });

const nothing_shown = {
  report: '',
  status: null,
  command: '',
  notes: false,
  download: { hidden: true, href: null },
  preview: { hidden: true, href: null },
  prepared: { hidden: true, href: null },
  play_preview: false,
  picture: 'Convert to see the picture.',
};

// Whether the page can still fetch `url`, an object URL it handed out.
const still_fetched = (url) =>
  page.evaluate((url) => fetch(url).then(() => true, () => false), url);

describe('what the page shows is of the file, rate and options chosen now', () => {
  // Each change after a conversion: the report, the links (and the bytes
  // behind them), the preview, the notes and the picture go.
  const changes = [
    {
      label: 'another file picked',
      how: async () => (await page.$('#source')).uploadFile(wav('other.wav', 8, 11025, 3000, 'sine')),
      said: 'Another file was picked',
    },
    { label: 'a rate typed', how: () => type_rate('7813'), said: 'The rate changed' },
    { label: 'a machine rate chosen', how: () => page.click('input[name="machine-rate"][value="10417"]'), said: 'The rate changed' },
    { label: '-q ticked', how: () => page.click('#quality'), said: 'An option changed' },
    { label: 'resampling ticked', how: () => page.click('#resample'), said: 'An option changed' },
    { label: 'normalising ticked', how: () => page.click('#normalise'), said: 'An option changed' },
  ];
  changes.forEach((c, i) => {
    test(`after a conversion: ${c.label}`, async () => {
      // A file of its own: one written again under a name already picked
      // is not picked again, and reads as changed.
      const file = wav(`shown${i}.wav`, 16, 22050, 11025, 'chirp');
      const options = { rate: '15625', quality: false };
      const shown = await convert_in_page(file, options);
      assert.equal(shown.status, '0');
      const before = await results_shown(page);
      assert.equal(before.download.hidden, false);
      assert.equal(before.play_preview, true);
      await c.how();
      assert.deepEqual(await results_shown(page), nothing_shown);
      assert.equal(await page.$eval('#status', (element) => element.textContent), `${c.said}: press Convert for its results.`);
      // The bytes behind the old links are let go.
      assert.equal(await still_fetched(before.download.href), false);
      assert.equal(await still_fetched(before.preview.href), false);
      for (const id of ['resample', 'normalise']) {
        if (await page.$eval(`#${id}`, (box) => box.checked)) await page.click(`#${id}`);
      }
    });
  });

  // A -q run long enough to be under way when the change comes, made in the
  // page on the run's first progress. The run ends (stopped, or, for a
  // change no event told of, to its end) with nothing of it shown, and
  // Convert then converts what is now chosen.
  const mid_run = [
    {
      label: 'a rate typed',
      change: () => {
        const rate = document.getElementById('rate');
        rate.value = '7813';
        rate.dispatchEvent(new Event('input'));
      },
      said: 'The rate changed',
      after: { file: 'long', rate: '7813', quality: true },
    },
    {
      label: 'another file picked',
      change: () => {
        const transfer = new DataTransfer();
        transfer.items.add(window.next_file);
        const source = document.getElementById('source');
        source.files = transfer.files;
        source.dispatchEvent(new Event('change'));
      },
      said: 'Another file was picked',
      after: { file: 'next', rate: '15625', quality: true },
    },
    {
      label: '-q unticked',
      change: () => document.getElementById('quality').click(),
      said: 'An option changed',
      after: { file: 'long', rate: '15625', quality: false },
    },
    {
      label: 'the rate set by a script, with no event',
      change: () => {
        document.getElementById('rate').value = '5208';
      },
      said: 'The settings changed',
      after: { file: 'long', rate: '5208', quality: true },
    },
  ];
  mid_run.forEach((c, i) => {
    test(`mid-way through a run: ${c.label}`, async () => {
      const long = wav(`long-q${i}.wav`, 16, 44100, 44100 * 60, 'noisy_sine');
      const next = wav(`next${i}.wav`, 8, 11025, 6000, 'noisy_sine');
      await (await page.$('#source')).uploadFile(long);
      await page.$eval('#rate', (input) => {
        input.value = '15625';
        input.dispatchEvent(new Event('input'));
      });
      if (!(await page.$eval('#quality', (box) => box.checked))) await page.click('#quality');
      await page.evaluate(
        (base64, name, change) => {
          window.next_file = new File([Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0))], name, { type: 'audio/wav' });
          // Every mark #report gets, and the change on the first progress.
          const report = document.getElementById('report');
          const bar = document.getElementById('progress');
          window.stale_marks = [];
          window.stale_watch = new MutationObserver(() => {
            if (report.dataset.status !== undefined) window.stale_marks.push(report.dataset.status);
            if (!window.changed && bar.value > 0) {
              window.changed = true;
              window.changed_at_report = report.textContent;
              new Function(change)();
            }
          });
          window.changed = false;
          window.stale_watch.observe(report, { attributes: true, childList: true, characterData: true, subtree: true });
          window.stale_watch.observe(bar, { attributes: true });
        },
        fs.readFileSync(next).toString('base64'),
        path.basename(next),
        `(${c.change})()`,
      );
      await page.click('#convert');
      await page.waitForFunction(() => window.changed, { timeout: 60000 });
      await page.waitForSelector('#convert:not([disabled])', { timeout: 120000 });
      // A moment more for anything else the worker might still send.
      await new Promise((resolve) => setTimeout(resolve, 300));
      const seen = await page.evaluate(() => {
        window.stale_watch.disconnect();
        return { marks: window.stale_marks, report_when_changed: window.changed_at_report };
      });
      assert.notEqual(seen.report_when_changed, '', 'the run was under way when the change came');
      assert.deepEqual(seen.marks, [], 'no result of the stale run was ever shown');
      assert.deepEqual(await results_shown(page), nothing_shown);
      assert.equal(await page.$eval('#progress', (bar) => bar.value), 0);
      assert.equal(
        await page.$eval('#status', (element) => element.textContent),
        `${c.said}: the conversion under way was stopped, and shows nothing.`,
      );
      // Convert now converts what is chosen now.
      const { file, ...options } = c.after;
      const chosen = file === 'next' ? next : long;
      const name = path.basename(chosen);
      assert.equal(await page.$eval('#source', (source) => source.files[0].name), name);
      await page.click('#convert');
      await page.waitForSelector('#report[data-status]', { timeout: 600000 });
      const cli = command_line(chosen, zelk_args(name, options));
      assert.equal(await page.$eval('#report', (element) => element.textContent), cli.stdout);
      const hash = await page.$eval('#download', async (link) => {
        const bytes = await (await fetch(link.href)).arrayBuffer();
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
      });
      assert.equal(hash, sha256(cli.bytes));
      if (await page.$eval('#quality', (box) => box.checked)) await page.click('#quality');
    });
  });
});

describe('"Play the source" is offered only for a file the browser plays', () => {
  // Each in turn, so that no answer is left over from the file before.
  const text_file = (name, text) => {
    fs.writeFileSync(path.join(fixtures, name), text);
    return path.join(fixtures, name);
  };
  const files = [
    { label: '16-bit WAV', make: () => wav('plays16.wav', 16, 22050, 22050, 'sine'), plays: true },
    { label: 'not a sound file', make: () => text_file('words.wav', 'Not samples.\n'.repeat(40)), plays: false },
    { label: '8-bit WAV', make: () => wav('plays8.wav', 8, 11025, 11025, 'noisy_sine'), plays: true },
    { label: 'a WAV header with no samples', make: () => wav('no-samples.wav', 16, 11025, 0, 'sine'), plays: false },
    { label: 'empty', make: () => text_file('nothing.wav', ''), plays: false },
  ];
  for (const f of files) {
    test(f.label, async () => {
      const file = f.make();
      await (await page.$('#source')).uploadFile(file);
      // Not offered until the browser has answered.
      await page.waitForSelector('#play-source[data-checked]', { timeout: 10000 });
      const shown = await page.evaluate(() => ({
        offered: !document.getElementById('play-source').disabled,
        checked: document.getElementById('play-source').dataset.checked,
        note: document.getElementById('source-name').textContent,
      }));
      assert.equal(shown.offered, f.plays);
      assert.equal(shown.checked, String(f.plays));
      assert.equal(shown.note.endsWith('this browser cannot play it'), !f.plays, shown.note);
      if (!f.plays) return;
      // What plays is the file picked.
      await page.click('#play-source');
      await starts_playing('source-audio');
      const size = await page.$eval('#source-audio', async (audio) => (await (await fetch(audio.src)).arrayBuffer()).byteLength);
      assert.equal(size, fs.statSync(file).size);
      await page.click('#play-source');
      assert.equal(await page.$eval('#source-audio', (audio) => audio.paused), true);
    });
  }
});

describe('accessible, and usable on a phone', () => {
  // Every control a finger presses that is on the screen: a checkbox or a
  // radio button through its label.
  const controls_too_small = (tab) =>
    tab.evaluate(() => {
      const small = [];
      for (const element of document.querySelectorAll('button, input, select, textarea, a[href]')) {
        if (element.offsetParent === null) continue;
        const target = ['checkbox', 'radio'].includes(element.type) ? element.closest('label') : element;
        const { height } = target.getBoundingClientRect();
        if (height < 44) small.push(`${element.id || element.name || element.tagName}: ${height} px`);
      }
      return small;
    });

  test('no axe violations at 1280 and 390 px, before and after a conversion; controls 44 px tall on a phone', async (t) => {
    const { AxePuppeteer } = await import('@axe-core/puppeteer');
    const tab = await browser.newPage();
    try {
      await tab.goto(page.url(), { waitUntil: 'load' });
      await tab.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
      // After: prepared in the browser, so that the notes, the terminal's
      // lines and every download are there too.
      const file = wav('looked-at.wav', 16, 22050, 22050, 'chirp');
      for (const when of ['before', 'after']) {
        if (when === 'after') {
          await tab.setViewport({ width: 1280, height: 1300 });
          await (await tab.$('#source')).uploadFile(file);
          await tab.click('#resample');
          await tab.waitForSelector('#convert:not([disabled])');
          await tab.click('#convert');
          await tab.waitForSelector('#report[data-status="0"]', { timeout: 60000 });
          const shown = await results_shown(tab);
          for (const link of ['download', 'preview', 'prepared']) assert.equal(shown[link].hidden, false, link);
          assert.ok(shown.notes);
        }
        for (const width of [1280, 390]) {
          await tab.setViewport({ width, height: 1300 });
          const results = await new AxePuppeteer(tab).analyze();
          const violations = results.violations.map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
          assert.deepEqual(violations, [], `${when}, ${width} px`);
          t.diagnostic(`${when}, ${width} px: ${results.passes.length} axe rules passed, none violated`);
          if (width === 390) assert.deepEqual(await controls_too_small(tab), [], `${when}, 390 px`);
        }
      }
    } finally {
      await tab.close();
    }
  });

  test('the status is announced, and the picture says in words what it shows', async () => {
    const roles = await page.evaluate(() => ({
      live: document.getElementById('status').getAttribute('aria-live'),
      role: document.getElementById('picture').getAttribute('role'),
      name: document.getElementById('picture').getAttribute('aria-labelledby'),
    }));
    assert.deepEqual(roles, { live: 'polite', role: 'img', name: 'picture-caption' });
    const file = wav('described.wav', 16, 22050, 44100, 'chirp');
    const options = { rate: '10417', quality: false };
    assert.equal((await convert_in_page(file, options)).status, '0');
    const bytes = await downloaded('described.pcm');
    const caption = await page.$eval('#picture-caption', (element) => element.textContent);
    // The run's figures: the source's frames and rate, and the samples of
    // what the machine plays, two a byte of the stream.
    assert.match(caption, /^Source: 2\.00 s, 44,100 frames at 22050 Hz, 16-bit, peak -?\d+\.\d dBFS\. /);
    const samples = (2 * bytes.length).toLocaleString('en');
    assert.ok(caption.includes(`What the machine plays, below it: 2.00 s, ${samples} samples at 10417 Hz`), caption);
    assert.match(caption, / at 10417 Hz, peak -?\d+\.\d dBFS\. Below them, a close look at both, from [\d.]+ ms to [\d.]+ ms\.$/);
  });
});

describe('the page, all along', () => {
  test('sent no request to the network after it loaded', (t) => {
    const later = requests.slice(ready_at_request);
    const network = later.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(network, []);
    t.diagnostic(`${later.length} requests after loading, all for blob: or data: URLs of the page's own`);
  });

  test('raised no error', () => {
    assert.deepEqual(page_errors, []);
  });
});
