// What preparing in the browser gains: for a speech and a music file at
// 44.1 kHz (made here with espeak-ng and SoX), at 15625 and 7813 Hz, the SNR
// of what the machine plays (build/zelk-decode) against a band-limited
// reference (SoX's best resampler, as floats), for
//   - direct: build/zelk on the 44.1 kHz file, which drops frames;
//   - prepared: the page with "Resample in the browser first";
//   - terminal: the page's terminal line (zelk -p), run by build/zelk;
// each without and with -q. Then whether dither before zelk helps: SoX's
// resampling to 16 bits with its default TPDF dither and without (-D).
// Writes the first into web/preparing_gain.json (gain_figures.mjs), which
// the page's notes read, and prints both as doc/benchmarks.md's tables.
//
//   npm run figures        (in web/test; needs espeak-ng, sox and ffmpeg)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as harness from './harness.mjs';
import { must_run, read_wav, snr_db } from './harness.mjs';
import { table_rows, write_figures } from './gain_figures.mjs';

harness.build_all();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-figures-'));
const downloads = path.join(dir, 'downloads');
fs.mkdirSync(downloads);
const at = (name) => path.join(dir, name);
// -R: the same noise on every run, so that the music is the same file each time.
const sox = (...args) => must_run('sox', ['-R', ...args], { cwd: dir });

// Speech: espeak-ng's 22050 Hz voice, resampled to 44.1 kHz.
must_run('espeak-ng', [
  '-v', 'en-us', '-s', '150', '-w', at('speech22.wav'),
  'The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, ' +
    'and the shells she sells are surely sea shells. Peter Piper picked a peck of pickled peppers.',
]);
sox('speech22.wav', '-r', '44100', '-b', '16', 'speech.wav', 'rate', '-v');
// Music: eight plucked six-note chords of 1.25 s, with a noise hi-hat twice a chord.
const chords = [
  'A2 E3 A3 C#4 E4 A5', 'F2 C3 F3 A3 C4 F5', 'C3 G3 C4 E4 G4 C6', 'G2 D3 G3 B3 D4 G5',
  'A2 E3 A3 C4 E4 A5', 'D3 A3 D4 F4 A4 D6', 'E2 B2 E3 G#3 B3 E5', 'A2 E3 A3 C#4 E4 A5',
];
const pieces = chords.map((chord, i) => {
  const notes = chord.split(' ').flatMap((note) => ['pluck', note]);
  sox('-n', '-r', '44100', '-c', '6', '-b', '16', `notes${i}.wav`, 'synth', '1.25', ...notes);
  sox(`notes${i}.wav`, '-c', '1', `chord${i}.wav`, 'gain', '-n', '-8');
  sox('-n', '-r', '44100', '-c', '1', '-b', '16', `hat${i}.wav`, 'synth', '0.08', 'noise', 'gain', '-6',
    'highpass', '5000', 'fade', '0', '0.08', '0.07', 'gain', '-18', 'pad', '0', '0.545', 'repeat', '1');
  sox('-m', `chord${i}.wav`, `hat${i}.wav`, `piece${i}.wav`, 'trim', '0', '1.25');
  return `piece${i}.wav`;
});
sox(...pieces, 'music.wav', 'gain', '-n', '-1');

function decoded(pcm, rate) {
  fs.writeFileSync(at('in.pcm'), pcm);
  must_run(harness.zelk_decode, ['in.pcm', 'out.wav', `-f=${rate}`], { cwd: dir });
  return read_wav(fs.readFileSync(at('out.wav'))).samples;
}

function zelk_pcm(source, rate, quality) {
  must_run(harness.zelk, [...(quality ? ['-q'] : []), source, 'z.pcm', `-f=${rate}`], { cwd: dir });
  return fs.readFileSync(at('z.pcm'));
}

const server = await harness.serve(harness.page_dir);
const browser = await harness.launch_chromium();
const rows = [];
const dither_rows = [];
try {
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });

  async function in_page(file, rate, quality) {
    await (await page.$('#source')).uploadFile(file);
    await page.$eval('#rate', (input, value) => {
      input.value = value;
      input.dispatchEvent(new Event('input'));
    }, rate);
    for (const [id, wanted] of [['quality', quality], ['resample', true], ['normalise', false]]) {
      if ((await page.$eval(`#${id}`, (box) => box.checked)) !== wanted) await page.click(`#${id}`);
    }
    await page.click('#convert');
    await page.waitForSelector('#status[data-phase="done"]', { timeout: 600000 });
    const lines = await page.$eval('#notes pre', (element) => element.textContent);
    return { pcm: (await harness.download_link(page, downloads, '#download')).bytes, lines };
  }

  for (const source of ['speech', 'music']) {
    for (const rate of ['15625', '7813']) {
      sox(`${source}.wav`, '-e', 'floating-point', '-b', '32', 'reference.wav', 'rate', '-v', rate);
      const reference = read_wav(fs.readFileSync(at('reference.wav'))).samples;
      const snr = (pcm) => snr_db(reference, decoded(pcm, rate), 4);
      for (const quality of [false, true]) {
        const direct = snr(zelk_pcm(`${source}.wav`, rate, quality));
        const page_run = await in_page(at(`${source}.wav`), rate, quality);
        const prepared = snr(page_run.pcm);
        // The terminal's lines, as the page shows them.
        must_run('sh', ['-ec', page_run.lines.replace(/^ffmpeg /gm, 'ffmpeg -loglevel error -y ')], {
          cwd: dir,
          env: { ...process.env, PATH: `${path.dirname(harness.zelk)}${path.delimiter}${process.env.PATH}` },
        });
        const terminal = snr(fs.readFileSync(at(`${source}.pcm`)));
        // To the 0.1 dB doc/benchmarks.md shows, each figure rounded once.
        const round = (value) => Number(value.toFixed(1));
        rows.push({
          source,
          rate: Number(rate),
          quality,
          direct: round(direct),
          prepared: round(prepared),
          gain: round(prepared - direct),
          terminal: round(terminal),
        });
        // Dither: SoX to 16 bits with and without it, then zelk.
        sox(`${source}.wav`, '-b', '16', 'dithered.wav', 'rate', '-v', rate);
        sox('-D', `${source}.wav`, '-b', '16', 'rounded.wav', 'rate', '-v', rate);
        dither_rows.push({
          source, rate, quality,
          dithered: snr(zelk_pcm('dithered.wav', rate, quality)),
          rounded: snr(zelk_pcm('rounded.wav', rate, quality)),
        });
      }
    }
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

write_figures(rows);
console.log('| Source, 44.1 kHz | Rate | Encoder | Direct | Prepared in the browser | Gain | zelk -p in a terminal |');
console.log('|---|---|---|---|---|---|---|');
for (const line of table_rows(rows)) console.log(line);
console.log('\n| Source | Rate | Encoder | SoX, TPDF dither | SoX, rounded (-D) |');
console.log('|---|---|---|---|---|');
for (const r of dither_rows) {
  console.log(`| ${r.source} | ${r.rate} Hz | ${r.quality ? '-q' : 'greedy'} | ${r.dithered.toFixed(2)} dB | ${r.rounded.toFixed(2)} dB |`);
}
