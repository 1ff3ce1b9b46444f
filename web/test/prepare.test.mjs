// The page with files zelk does not read as they are: made here by FFmpeg,
// decoded in the browser at their own rate and prepared by zelk -p's
// preparation (mixed to mono, resampled band-limited, rounded to 16 bits).
// Checked against the command line: build/zelk on the downloaded prepared
// WAV, and the terminal lines the page shows (zelk -p), run by sh.
//
//   npm ci && npm test        (in web/test; needs ffmpeg and sox)
//
// The screenshots go to build-web/page-test/prepared-desktop.png and
// prepared-phone.png.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { read_figures, table_rows } from './gain_figures.mjs';
import * as harness from './harness.mjs';
import { must_run, output_dir, page_dir, read_wav, snr_db } from './harness.mjs';

let session;
let browser;
let page;
let fixtures;
let downloads;
let ready_at_request = 0;
let requests = [];
let page_errors = [];

before(async () => {
  // The page, and the command line it is compared with (the README's build).
  session = await harness.open_page('zelk-prepare-');
  ({ browser, page, fixtures, downloads, requests, page_errors, ready_at_request } = session);
});

after(async () => {
  await session?.close();
});

const ffmpeg = (...args) => must_run('ffmpeg', ['-loglevel', 'error', '-y', ...args], { cwd: fixtures });
const sox = (...args) => must_run('sox', args, { cwd: fixtures });
const fixture = (name) => path.join(fixtures, name);

// Three seconds of two different stereo channels at 48 kHz, with tones
// above the lower machine rates' band, for FFmpeg to encode.
function make_source() {
  const left = '0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1250*t)+0.1*sin(2*PI*9000*t)+0.05*sin(2*PI*5300*t)';
  const right = '0.3*sin(2*PI*660*t)+0.15*sin(2*PI*3100*t)+0.08*sin(2*PI*7000*t)';
  ffmpeg('-f', 'lavfi', '-i', `aevalsrc=${left}|${right}:s=48000:d=3`, '-c:a', 'pcm_f32le', 'source48.wav');
}

// Each with what the notes say of it (FFmpeg's M4A keeps its format at the
// end of the file, where the page does not look).
const kinds = [
  { name: 'song.mp3', args: ['-c:a', 'libmp3lame', '-b:a', '160k'], said: 'MP3, 48000 Hz, 2 channels, 3.00 s', sndfile: true },
  { name: 'song.ogg', args: ['-c:a', 'libvorbis', '-q:a', '6'], said: 'Ogg Vorbis, 48000 Hz, 2 channels, 3.00 s', sndfile: true },
  { name: 'song.flac', args: ['-c:a', 'flac'], said: 'FLAC, 24-bit, 48000 Hz, 2 channels, 3.00 s', sndfile: true, lossless: true }, // from floats
  { name: 'song.m4a', args: ['-c:a', 'aac', '-b:a', '192k'], said: 'MPEG-4 audio (AAC), 2 channels, 3.0', sndfile: false, rate_unread: true },
  { name: 'song.opus', args: ['-c:a', 'libopus', '-b:a', '128k'], said: 'Opus (Ogg), 48000 Hz, 2 channels, 3.00 s', sndfile: true },
  { name: 'song24.wav', args: ['-c:a', 'pcm_s24le'], said: 'WAV, 24-bit integer, 48000 Hz, 2 channels, 3.00 s', sndfile: true, lossless: true, own_frames: true },
  // Loud 16-bit samples, which a decoder scaling positive samples by
  // 1/32767 would move by a step.
  { name: 'loud16.flac', args: ['-ac', '1', '-af', 'volume=1.4', '-sample_fmt', 's16', '-c:a', 'flac'], said: 'FLAC, 16-bit, 48000 Hz, mono, 3.00 s', sndfile: true, lossless: true },
  // FFmpeg's default WAV: a LIST chunk before the data.
  { name: 'songlist.wav', args: ['-ac', '1', '-c:a', 'pcm_s16le'], said: 'WAV, 16-bit integer, 48000 Hz, mono, 3.00 s', sndfile: true, lossless: true, own_frames: true },
  { name: 'songfloat.wav', args: ['-c:a', 'pcm_f32le'], said: 'WAV, 32-bit float, 48000 Hz, 2 channels, 3.00 s', sndfile: true, lossless: true, own_frames: true },
];

// Picks `file`, sets the options and converts; waits for the end.
async function convert(file, { rate = '15625', quality = false, resample = false, normalise = false } = {}) {
  await (await page.$('#source')).uploadFile(file);
  await page.$eval(
    '#rate',
    (input, value) => {
      input.value = value;
      input.dispatchEvent(new Event('input'));
    },
    rate,
  );
  for (const [id, wanted] of [['quality', quality], ['resample', resample], ['normalise', normalise]]) {
    if ((await page.$eval(`#${id}`, (box) => box.checked)) !== wanted) await page.click(`#${id}`);
  }
  await page.waitForSelector('#convert:not([disabled])');
  await page.click('#convert');
  await page.waitForSelector('#status[data-phase="done"]', { timeout: 600000 });
  return page.evaluate(() => ({
    status: document.getElementById('report').dataset.status,
    report: document.getElementById('report').textContent,
    notes: document.getElementById('notes').textContent,
    lines: document.querySelector('#notes pre')?.textContent ?? '',
    message: document.getElementById('status').textContent,
    refused: document.getElementById('status').dataset.refused === 'true',
    progress: document.getElementById('progress').value,
    download: !document.getElementById('download').hidden,
    prepared: !document.getElementById('prepared').hidden,
  }));
}

// The terminal's lines, run by sh in a directory holding a copy of the
// source, with build/ first on PATH; gives the files it made.
function run_lines(source, lines) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-lines-'));
  fs.copyFileSync(source, path.join(dir, path.basename(source)));
  const env = { ...process.env, PATH: `${path.dirname(harness.zelk)}${path.delimiter}${process.env.PATH}` };
  const ran = harness.run('sh', ['-ec', lines.replace(/^ffmpeg /gm, 'ffmpeg -loglevel error ')], { cwd: dir, env, encoding: 'latin1' });
  assert.equal(ran.status, 0, `${lines}\n${ran.stdout}${ran.stderr}`);
  return dir;
}

// The samples zelk -p prepares from `file` and converts at `rate` Hz, as a
// WAV file (build/prepared_wav).
function cli_prepared(file, rate) {
  const out = fixture('cli-prepared.wav');
  must_run(harness.prepared_wav, [file, String(rate), out]);
  return fs.readFileSync(out);
}

// What the machine plays from `pcm`, through build/zelk-decode.
function decoded(pcm, rate) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-decoded-'));
  fs.writeFileSync(path.join(dir, 'in.pcm'), pcm);
  must_run(harness.zelk_decode, ['in.pcm', 'out.wav', `-f=${rate}`], { cwd: dir });
  const wav = fs.readFileSync(path.join(dir, 'out.wav'));
  fs.rmSync(dir, { recursive: true, force: true });
  return read_wav(wav).samples;
}

// A band-limited mono reference at `rate`: FFmpeg decodes, SoX mixes the
// channels and resamples with its best filter.
function reference(file, rate) {
  const native = fixture('reference-native.wav');
  ffmpeg('-i', file, '-c:a', 'pcm_f32le', native);
  const out = fixture('reference.wav');
  sox(native, '-e', 'floating-point', '-b', '32', out, 'channels', '1', 'rate', '-v', String(rate));
  return read_wav(fs.readFileSync(out)).samples;
}

describe('files zelk does not read are prepared in the browser, then converted', () => {
  before(make_source);
  for (const kind of kinds) {
    test(kind.name, async () => {
      ffmpeg('-i', 'source48.wav', ...kind.args, kind.name);
      const file = fixture(kind.name);
      const rate = kind.name === 'song.flac' ? '7813' : '15625';
      const shown = await convert(file, { rate });
      assert.equal(shown.status, '0', `${shown.message}\n${shown.report}`);
      assert.match(shown.notes, new RegExp(`Prepared in the browser: mono.*, 16-bit, ${rate} Hz, band-limited, as zelk -p does\\.`));
      assert.match(shown.notes, kind.rate_unread ? /Decoded by the browser at 48000 Hz: the page could not read the file's own rate\./ : /Decoded by the browser at its own 48000 Hz\./);
      assert.ok(shown.notes.startsWith(`Source: ${kind.said}`), shown.notes);
      // Why zelk does not read it as it is, in the command line's words.
      const plain = harness.command_line(file, [kind.name, 'out.pcm', `-f=${rate}`]);
      const cause = plain.stderr.match(new RegExp(`^zelk: ${kind.name.replace('.', '\\.')} (.*?)\\. (zelk -p|To make)`, 'm'));
      assert.ok(cause, plain.stderr);
      assert.ok(shown.notes.includes(`zelk does not read it as it is: it ${cause[1]}.`), `${shown.notes}\nnot: ${cause[1]}`);
      assert.ok(shown.download && shown.prepared);
      // The browser plays what it decodes.
      assert.equal(await page.$eval('#play-source', (button) => (button.disabled ? 'disabled' : button.dataset.checked)), 'true');
      const stem = kind.name.replace(/\.[^.]+$/, '');
      const extension = kind.name.slice(stem.length + 1);
      const prepared = await harness.download_link(page, downloads, '#prepared');
      // Named as zelk's hint names it: the source's extension kept, so that
      // song.mp3 and song.ogg never make one file.
      assert.equal(prepared.name, `${stem}-${extension}-${rate}.wav`);
      const pcm = await harness.download_link(page, downloads, '#download');
      assert.equal(pcm.name, `${stem}.pcm`);
      // The prepared WAV is the canonical one, and zelk at equal rates
      // makes the same stream and report from it.
      assert.equal(prepared.bytes.toString('latin1', 36, 40), 'data');
      const cli = harness.command_line(
        (fs.writeFileSync(fixture(prepared.name), prepared.bytes), fixture(prepared.name)),
        [prepared.name, pcm.name, `-f=${rate}`],
      );
      assert.equal(cli.status, 0, cli.stdout);
      assert.ok(cli.bytes.equals(pcm.bytes), 'build/zelk on the prepared WAV gives the downloaded .pcm');
      assert.equal(cli.stdout, shown.report);
      // The terminal's lines (zelk -p, or FFmpeg first for the kinds that
      // libsndfile does not read) make the same stream from a lossless
      // source, byte for byte; from a lossy one, whose decoders differ, what
      // the machine plays from either is within 0.1 dB of the other against
      // the reference (1 dB after FFmpeg's resampler).
      const dir = run_lines(file, shown.lines);
      const recipe_pcm = fs.readFileSync(path.join(dir, `${stem}.pcm`));
      fs.rmSync(dir, { recursive: true, force: true });
      const with_p = shown.lines.includes(' -p');
      assert.equal(with_p, kind.sndfile, shown.lines);
      if (kind.lossless) assert.ok(recipe_pcm.equals(pcm.bytes), `${shown.lines}: the same bytes as the page's`);
      // Where the page has the file's own frames, the prepared WAV holds the
      // very samples zelk -p converts. (Chromium's FLAC decoder scales
      // positive samples by 1/32767 (prepare.js): a 16-bit FLAC's prepared
      // samples then move by a step here and there, which the .pcm drops.)
      if (kind.own_frames) {
        assert.ok(prepared.bytes.equals(cli_prepared(file, rate)), `${kind.name}: the prepared WAV is zelk -p's samples`);
      }
      const ref = reference(file, rate);
      const page_snr = snr_db(ref, decoded(pcm.bytes, rate), 600);
      const recipe_snr = snr_db(ref, decoded(recipe_pcm, rate), 600);
      const within = with_p ? 0.1 : 1;
      assert.ok(Math.abs(page_snr - recipe_snr) <= within, `page ${page_snr.toFixed(2)} dB, recipe ${recipe_snr.toFixed(2)} dB`);
      assert.ok(page_snr > 10, `page ${page_snr.toFixed(2)} dB`);
      console.log(`# ${kind.name} at ${rate} Hz: page ${page_snr.toFixed(2)} dB, command line ${recipe_snr.toFixed(2)} dB${kind.lossless ? ', the same bytes' : ''}`);
    });
  }
});

// What preparing gains, as `npm run figures` measured it: the page's notes
// and the table in doc/benchmarks.md give these.
const figures = read_figures();

describe('a file zelk reads as it is', () => {
  // The notes give the least and the most gain measured at the rate, or at
  // the highest rate measured for a rate not measured.
  for (const [rate, measured_at] of [['15625', 15625], ['7813', 7813], ['10417', 15625]]) {
    test(`at ${rate} Hz converts as the command line does, and the notes give the gain measured at ${measured_at} Hz`, async () => {
      const name = `tone-${rate}.wav`;
      const file = harness.wav(fixtures, name, 16, 44100, 44100, 'noisy_sine');
      const shown = await convert(file, { rate });
      const cli = harness.command_line(file, [name, name.replace(/\.wav$/, '.pcm'), `-f=${rate}`]);
      assert.equal(shown.report, cli.stdout);
      assert.equal(shown.prepared, false);
      const gains = figures.rows.filter((row) => row.rate === measured_at).map((row) => row.gain);
      assert.equal(gains.length, 4, `figures at ${measured_at} Hz`);
      const least = Math.min(...gains).toFixed(1);
      const most = Math.max(...gains).toFixed(1);
      const said = `Resampling first sounds better: it measured ${least} to ${most} dB better at ${measured_at} Hz`;
      assert.ok(shown.notes.includes(said), `${shown.notes}\nnot: ${said}`);
      assert.ok((await harness.download_link(page, downloads, '#download')).bytes.equals(cli.bytes));
    });
  }

  test("doc/benchmarks.md's table of the gains is the figures file's", () => {
    const benchmarks = fs.readFileSync(path.join(harness.root, 'doc', 'benchmarks.md'), 'utf8');
    const shown = benchmarks.split('\n').filter((line) => /^\| (speech|music) \| \d+ Hz \|/.test(line));
    assert.deepEqual(shown, table_rows(figures.rows));
  });

  test('with "Resample in the browser first" is prepared, and the prepared WAV gives the .pcm', async () => {
    const file = harness.wav(fixtures, 'tone2.wav', 16, 44100, 44100, 'noisy_sine');
    const shown = await convert(file, { rate: '7813', resample: true });
    assert.equal(shown.status, '0');
    assert.match(shown.notes, /Decoded by the browser at its own 44100 Hz\./);
    assert.match(shown.notes, /Prepared in the browser: mono, 16-bit, 7813 Hz, band-limited, as zelk -p does\./);
    assert.equal(shown.lines, `zelk tone2.wav tone2.pcm -p -f=7813`);
    const prepared = await harness.download_link(page, downloads, '#prepared');
    const pcm = await harness.download_link(page, downloads, '#download');
    fs.writeFileSync(fixture(prepared.name), prepared.bytes);
    const cli = harness.command_line(fixture(prepared.name), [prepared.name, pcm.name, '-f=7813']);
    assert.ok(cli.bytes.equals(pcm.bytes));
    // zelk -p makes the same stream from the source itself.
    const with_p = harness.command_line(file, [path.basename(file), pcm.name, '-p', '-f=7813']);
    assert.equal(with_p.status, 0, with_p.stdout);
    assert.ok(with_p.bytes.equals(pcm.bytes), 'zelk -p on the source gives the page\'s .pcm');
    assert.equal(with_p.stdout, shown.report);
    // The prepared WAV is made of the samples the conversion read, zelk -p's.
    assert.ok(prepared.bytes.equals(cli_prepared(file, 7813)), 'the prepared WAV is zelk -p\'s samples');
  });

  test('at the same rate, the notes say nothing of resampling', async () => {
    const file = harness.wav(fixtures, 'same.wav', 16, 15625, 15625, 'noisy_sine');
    const shown = await convert(file, { rate: '15625' });
    assert.equal(shown.status, '0');
    assert.doesNotMatch(shown.notes, /Resampling first/);
  });
});

describe('loudness', () => {
  test('#normalise raises the peak to -0.1 dBFS and says so; off, the samples keep their level', async () => {
    ffmpeg('-f', 'lavfi', '-i', 'sine=f=500:d=1:sample_rate=44100', '-af', 'volume=0.1', '-ac', '2', '-c:a', 'pcm_s16le', 'quiet.wav');
    const peak = async () => {
      const { samples } = read_wav((await harness.download_link(page, downloads, '#prepared')).bytes);
      return samples.reduce((most, value) => Math.max(most, Math.abs(value)), 0);
    };
    const loud = await convert(fixture('quiet.wav'), { normalise: true });
    assert.match(loud.notes, /Normalised: the peak, -\d+\.\d dBFS, raised by \d+\.\d dB to -0\.1 dBFS\./);
    assert.match(loud.lines, /gain -n -0\.1/);
    // The gain is the source's peak's; the resampled peak lands within
    // 0.05 dB of -0.1 dBFS.
    const loud_peak = await peak();
    assert.ok(Math.abs(20 * Math.log10(loud_peak / 32768) + 0.1) < 0.05, `peak ${loud_peak}`);
    const as_is = await convert(fixture('quiet.wav'));
    assert.doesNotMatch(as_is.notes, /Normalised/);
    const level = await peak();
    // FFmpeg's mono sine (1/8 of full scale) at -20 dB, made stereo at
    // 0.707 a side and mixed back.
    const expected = 32768 / 8 / 10 / Math.SQRT2;
    assert.ok(Math.abs(level - expected) < 0.03 * expected, `peak ${level}, not ${expected}`);
  });
});

describe('files the page cannot take', () => {
  test('a text file: the message, no download, the progress bar empty, and the page still works', async () => {
    fs.writeFileSync(fixture('notes.txt'), 'These are not samples.\n'.repeat(40));
    const shown = await convert(fixture('notes.txt'));
    assert.ok(shown.refused);
    assert.match(shown.message, /not a sound file this browser can decode/);
    assert.equal(shown.download, false);
    assert.equal(shown.prepared, false);
    assert.equal(shown.progress, 0);
    assert.equal(shown.status, '1'); // zelk's own refusal, as the command line prints it
    const cli = harness.command_line(fixture('notes.txt'), ['notes.txt', 'notes.pcm', '-f=15625']);
    assert.equal(shown.report, cli.stdout);
    ffmpeg('-i', 'source48.wav', '-c:a', 'flac', 'after.flac');
    assert.equal((await convert(fixture('after.flac'))).status, '0');
  });

  test('files longer than the page holds are refused before they are read', async () => {
    // An MP3 of 33 MiB (its head, then nothing), and a stereo WAV of 257 MiB.
    const mp3 = fixture('long.mp3');
    fs.writeFileSync(mp3, Buffer.from('ID3\u0004\0\0\0\0\0\0', 'latin1'));
    fs.truncateSync(mp3, 33 << 20);
    const wav = fixture('long.wav');
    const header = fs.readFileSync(harness.wav(fixtures, 'head.wav', 16, 44100, 0, 'sine'));
    header.writeUInt16LE(2, 22);
    fs.writeFileSync(wav, header);
    fs.truncateSync(wav, 257 << 20);
    for (const [file, most] of [[mp3, '32 MiB'], [wav, '256 MiB']]) {
      const shown = await convert(file);
      assert.ok(shown.refused);
      assert.match(shown.message, new RegExp(`must hold it whole to decode it, and the page prepares .* of up to ${most}`));
      assert.equal(shown.download, false);
      assert.equal(shown.progress, 0);
    }
  });
});

describe('the close look', () => {
  test('opens on the loudest passage', async () => {
    // Silence, a burst at 2.0 s, silence.
    sox('-n', '-r', '22050', '-b', '16', '-c', '1', 'burst.wav', 'synth', '0.3', 'sine', '700', 'pad', '2.0', '1.7');
    await convert(fixture('burst.wav'), { rate: '15625' });
    const at = await page.evaluate(() => {
      const slider = document.getElementById('zoom-at');
      const span = Number(document.getElementById('zoom-span').value);
      return (slider.valueAsNumber / Number(slider.max)) * (4.0 - span);
    });
    assert.ok(at >= 1.95 && at <= 2.3, `close look at ${at} s`);
  });
});

describe('long runs', () => {
  test('#cancel stops a long -q run, and the page converts again after it', async () => {
    const file = harness.wav(fixtures, 'long-q.wav', 16, 44100, 44100 * 240, 'noisy_sine');
    await (await page.$('#source')).uploadFile(file);
    await page.$eval('#rate', (input) => {
      input.value = '15625';
      input.dispatchEvent(new Event('input'));
    });
    for (const id of ['resample', 'normalise']) {
      if (await page.$eval(`#${id}`, (box) => box.checked)) await page.click(`#${id}`);
    }
    if (!(await page.$eval('#quality', (box) => box.checked))) await page.click('#quality');
    await page.click('#convert');
    await page.waitForFunction(() => document.getElementById('progress').value > 0.02, { timeout: 60000 });
    const asked = Date.now();
    await page.click('#cancel');
    await page.waitForSelector('#status[data-phase="done"]', { timeout: 10000 });
    const took = Date.now() - asked;
    const shown = await page.evaluate(() => ({
      status: document.getElementById('report').dataset.status,
      message: document.getElementById('status').textContent,
      progress: document.getElementById('progress').value,
      download: !document.getElementById('download').hidden,
      convert: !document.getElementById('convert').disabled,
    }));
    assert.deepEqual(shown, { status: 'cancelled', message: 'Cancelled: nothing to download.', progress: 0, download: false, convert: true });
    console.log(`# cancelled after ${took} ms`);
    await page.click('#quality');
    const small = harness.wav(fixtures, 'small.wav', 8, 11025, 11025, 'sine');
    assert.equal((await convert(small)).status, '0');
  });

  test('a 10-minute 44.1 kHz stereo file prepares and converts, with progress for each phase', async () => {
    ffmpeg('-f', 'lavfi', '-i', 'aevalsrc=0.4*sin(2*PI*440*t)*sin(2*PI*0.3*t)|0.4*sin(2*PI*554*t):s=44100:d=600', '-c:a', 'pcm_s16le', '-fflags', '+bitexact', 'ten-minutes.wav');
    await page.evaluate(() => {
      window.phases = [];
      const status = document.getElementById('status');
      const bar = document.getElementById('progress');
      window.phase_watch?.disconnect();
      window.phase_watch = new MutationObserver(() => {
        const last = window.phases[window.phases.length - 1];
        const phase = status.dataset.phase;
        const entry = { phase, indeterminate: !bar.hasAttribute('value'), value: bar.value };
        if (!last || last.phase !== phase) window.phases.push(entry);
      });
      window.phase_watch.observe(status, { attributes: true, attributeFilter: ['data-phase'] });
    });
    const started = Date.now();
    const shown = await convert(fixture('ten-minutes.wav'), { rate: '15625' });
    const seconds = (Date.now() - started) / 1000;
    assert.equal(shown.status, '0', shown.message);
    assert.match(shown.notes, /WAV, 16-bit integer, 44100 Hz, 2 channels, 600\.00 s/);
    const phases = await page.evaluate(() => window.phases);
    assert.deepEqual(
      phases.map((entry) => entry.phase).filter((phase) => phase !== undefined),
      ['reading', 'decoding', 'converting', 'done'],
    );
    // The browser does not tell how far its decoding has got; the
    // conversion, which prepares as it goes, does.
    const of = (name) => phases.find((entry) => entry.phase === name);
    assert.equal(of('decoding').indeterminate, true);
    assert.equal(of('converting').indeterminate, false);
    const pcm = await harness.download_link(page, downloads, '#download');
    assert.equal(pcm.bytes.length, (600 * 15625) / 2);
    console.log(`# 10-minute stereo file prepared and converted in ${seconds.toFixed(1)} s`);
  });
});

describe('the page at two widths', () => {
  test('desktop and phone (390 px): nothing wider than the screen; screenshots', async () => {
    ffmpeg('-i', 'source48.wav', '-c:a', 'libmp3lame', 'shot.mp3');
    for (const [label, width] of [['desktop', 1200], ['phone', 390]]) {
      await page.setViewport({ width, height: 1400, deviceScaleFactor: 1 });
      const shown = await convert(fixture('shot.mp3'), { rate: '15625' });
      assert.equal(shown.status, '0');
      const widest = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(widest <= width, `${label}: the page is ${widest} px wide`);
      await page.screenshot({ path: path.join(output_dir, `prepared-${label}.png`), fullPage: true });
    }
    await page.setViewport({ width: 1200, height: 1300 });
  });
});

describe('the page, all along', () => {
  test('sent no request to the network after it loaded', () => {
    const after_load = requests.slice(ready_at_request).filter((url) => !/^(blob|data):/.test(url));
    assert.deepEqual(after_load, []);
  });

  test('raised no error', () => {
    assert.deepEqual(page_errors, []);
  });
});
