// The whole browser's memory while the page converts a large file and its
// download is saved: every Chromium process, sampled every 50 ms from /proc,
// summed as resident size (RSS, which counts a page shared by n processes n
// times) and as proportional size (PSS, which shares it out, so that the sum
// is what the browser holds). Each source gets a fresh browser. The download
// is checked against build/zelk's bytes.
//
//   npm run memory                 (in web/test; Linux only)
//   SOURCES=100M npm run memory    (only the sources whose label starts so)
//
// The sources marked `prepared` are ones zelk does not read (stereo, MP3),
// which the page prepares in the browser, holding the file and its decoded
// samples whole: the longest the page takes of each kind. Their download is
// checked against build/zelk on the prepared WAV the page offers.
//
// Exits 1 if a download differs or a peak of the PSS sum passes its bound.
// The RSS sum is printed as an upper bound: an idle browser's is already
// about 2.4 times its PSS here.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as harness from './harness.mjs';
import { family, memory_of } from './processes.mjs';

const MB = 1e6;
// label, bits, rate, frames, the bound on the peak of the PSS sum
const sources = [
  { label: '100M-16bit-44100', bits: 16, rate: 44100, frames: 50_000_000, bound: 600 * MB },
  { label: '100M-8bit-15625', bits: 8, rate: 15625, frames: 100_000_000, bound: 600 * MB },
  { label: '1G-8bit-15625', bits: 8, rate: 15625, frames: 1_000_000_000, bound: 1500 * MB },
  { label: 'prepared-10min-stereo-44100', prepared: ['-c:a', 'pcm_s16le'], seconds: 600, ext: 'wav', bound: 1300 * MB },
  { label: 'prepared-25min-stereo-44100', prepared: ['-c:a', 'pcm_s16le'], seconds: 1500, ext: 'wav', bound: 2500 * MB },
  { label: 'prepared-34min-mp3-128k', prepared: ['-c:a', 'libmp3lame', '-b:a', '128k'], seconds: 2040, ext: 'mp3', bound: 2500 * MB },
].filter((source) => !process.env.SOURCES || source.label.startsWith(process.env.SOURCES));
const options = { rate: '15625', quality: false };

async function sha256_of(file) {
  const hash = createHash('sha256');
  for await (const piece of fs.createReadStream(file)) hash.update(piece);
  return hash.digest('hex');
}

harness.build_all();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-memory-'));
const server = await harness.serve(harness.page_dir);
let over = false;
try {
  for (const source of sources) {
    const name = `${source.label}.${source.ext || 'wav'}`;
    let file;
    let cli = null;
    let expected = null;
    let pcm_size = 0;
    if (source.prepared) {
      file = path.join(dir, name);
      const tones = 'aevalsrc=0.4*sin(2*PI*440*t)*sin(2*PI*0.3*t)|0.3*sin(2*PI*554*t)+0.1*sin(2*PI*7000*t)';
      harness.must_run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `${tones}:s=44100:d=${source.seconds}`, ...source.prepared, file]);
    } else {
      file = harness.wav(dir, name, source.bits, source.rate, source.frames, 'noisy_sine');
      cli = harness.command_line(file, harness.zelk_args(name, options));
      if (cli.status !== 0) throw new Error(cli.stdout);
      expected = createHash('sha256').update(cli.bytes).digest('hex');
      pcm_size = cli.bytes.length;
      cli.bytes = null;
    }

    const browser = await harness.launch_chromium();
    const root = browser.process().pid;
    const downloads = path.join(dir, 'downloads');
    fs.rmSync(downloads, { recursive: true, force: true });
    fs.mkdirSync(downloads);
    try {
      // The tab the browser opens with: one tab, as a user would have.
      const [page] = await browser.pages();
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
      await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
      await page.waitForSelector('body[data-ready="true"]');
      const idle = memory_of(family(root));
      const peak = { rss: 0, pss: 0, processes: 0 };
      const sampler = setInterval(() => {
        const now = memory_of(family(root));
        peak.rss = Math.max(peak.rss, now.rss);
        if (now.pss > peak.pss) peak.by_kind = now.by_kind;
        peak.pss = Math.max(peak.pss, now.pss);
        peak.processes = Math.max(peak.processes, now.processes);
      }, 50);
      const started = Date.now();
      const shown = await harness.convert_in_page(page, file, options);
      if (shown.status !== '0' || (cli && shown.text !== cli.stdout)) throw new Error(`page: ${shown.text}`);
      const converted = Date.now();
      const { preview, stored } = await page.$eval('#status', (element) => ({ ...element.dataset }));
      await page.click('#download');
      const saved = path.join(downloads, name.replace(/\.[^.]+$/, '.pcm'));
      while (!fs.existsSync(saved) || fs.readdirSync(downloads).some((entry) => entry.endsWith('.crdownload'))) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      const downloaded = Date.now();
      clearInterval(sampler);
      const got = await sha256_of(saved);
      if (source.prepared) {
        // What build/zelk makes of the prepared WAV the page offers.
        const prepared = await harness.download_link(page, downloads, '#prepared');
        fs.writeFileSync(path.join(dir, prepared.name), prepared.bytes);
        cli = harness.command_line(path.join(dir, prepared.name), [prepared.name, 'check.pcm', '-f=15625']);
        expected = createHash('sha256').update(cli.bytes).digest('hex');
        pcm_size = cli.bytes.length;
        fs.rmSync(path.join(dir, prepared.name));
      }
      const same = got === expected;
      const mb = (bytes) => `${(bytes / MB).toFixed(0)} MB`;
      console.log(
        `${source.label}: source ${mb(fs.statSync(file).size)}, .pcm ${mb(pcm_size)} kept in ${stored}, preview ${preview}; ` +
          `idle ${mb(idle.rss)} RSS / ${mb(idle.pss)} PSS; ` +
          `peak ${mb(peak.rss)} RSS / ${mb(peak.pss)} PSS over ${peak.processes} processes ` +
          `(PSS bound ${mb(source.bound)}); converted in ${((converted - started) / 1000).toFixed(1)} s, ` +
          `saved in ${((downloaded - converted) / 1000).toFixed(1)} s; download ${same ? 'matches' : 'DIFFERS from'} build/zelk`,
      );
      const parts = (by_kind) => Object.entries(by_kind).map(([kind, bytes]) => `${kind} ${mb(bytes)}`).join(', ');
      console.log(`  PSS by process kind, idle: ${parts(idle.by_kind)}`);
      console.log(`  PSS by process kind, at the peak: ${parts(peak.by_kind)}`);
      if (!same || peak.pss > source.bound) over = true;
    } finally {
      await browser.close();
      fs.rmSync(file, { force: true });
      fs.rmSync(downloads, { recursive: true, force: true });
    }
  }
} finally {
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(over ? 1 : 0);
