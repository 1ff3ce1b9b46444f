// The rules the module gives the page (web_main.cpp's exports), each held to
// what the command line's zelk does with the same text: the rate an option
// gives and the limits, the default, where the samples start, and the
// quoting and the FFmpeg command of the hint zelk writes for a refused file.
//
//   npm ci && npm test        (in web/test)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as harness from './harness.mjs';

let session;
let dir;

before(async () => {
  session = await harness.open_page('zelk-module-');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-module-cli-'));
});

after(async () => {
  await session?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Calls, in the page, each export with each list of arguments (strings go
// in as C strings, and a result is read as one when `text` says so).
function module_calls(calls) {
  return session.page.evaluate(async (calls) => {
    const { default: createZelk } = await import('/zelk.js');
    const zelk = await createZelk({ print() {}, printErr() {}, stdout() {}, stderr() {} });
    const bytes = () => zelk.HEAPU8;
    const c_string = (text) => {
      const encoded = new TextEncoder().encode(`${text}\0`);
      const at = zelk._malloc(encoded.length);
      bytes().set(encoded, at);
      return at;
    };
    const read_string = (at) => {
      let end = at;
      while (bytes()[end] !== 0) ++end;
      return new TextDecoder().decode(bytes().slice(at, end));
    };
    return calls.map(({ name, args, text }) => {
      const pointers = [];
      const given = args.map((arg) => {
        if (typeof arg !== 'string') return arg;
        pointers.push(c_string(arg));
        return pointers[pointers.length - 1];
      });
      const result = zelk[`_${name}`](...given);
      const value = text ? read_string(result) : result >>> 0;
      for (const at of pointers) zelk._free(at);
      return value;
    });
  }, calls);
}

// zelk on `file` under `name`, with `args` after the two names.
function zelk_on(file, name, args = []) {
  fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
  fs.copyFileSync(file, path.join(dir, name));
  const result = harness.run(harness.zelk, [name, 'out.pcm', ...args], { cwd: dir });
  fs.rmSync(path.join(dir, name), { force: true });
  return result;
}

// The destination rate in zelk's report ("Frequency : 22050 Hz 15625 Hz"), or
// null when zelk refused the command line.
function reported_rate(result) {
  if (result.stdout.includes('usage:')) return null;
  const line = result.stdout.split('\n').find((l) => l.startsWith('Frequency'));
  return Number(line.trim().split(/\s+/).at(-2));
}

describe('the rules the page gets from the module are the command line\u2019s', () => {
  test('the rate of an option, the default and the limits', async () => {
    const source = harness.wav(dir, 'rates-source.wav', 8, 22050, 200, 'sine');
    const options = ['', '-f=15625', '/F:7813', '-f= +8000Hz', '-f=0', '-f=-1', '-f', '-x=8000',
      '-f=2147483647', '-f=2147483648', '-f=4294967297'];
    const [default_rate, min_rate, max_rate, ...rates] = await module_calls([
      { name: 'web_default_rate', args: [] },
      { name: 'web_min_rate', args: [] },
      { name: 'web_max_rate', args: [] },
      ...options.map((option) => ({ name: 'web_rate', args: [option] })),
    ]);
    options.forEach((option, i) => {
      const cli = reported_rate(zelk_on(source, 'a.wav', option === '' ? [] : [option]));
      assert.equal(rates[i], cli ?? 0, option);
    });
    assert.equal(reported_rate(zelk_on(source, 'a.wav')), default_rate);
    for (const [rate, taken] of [[min_rate, true], [min_rate - 1, false], [max_rate, true], [max_rate + 1, false]]) {
      assert.equal(reported_rate(zelk_on(source, 'a.wav', [`-f=${rate}`])) !== null, taken, String(rate));
    }
  });

  test('where the samples start', async () => {
    const [offset] = await module_calls([{ name: 'web_data_offset', args: [] }]);
    // A file of a header and no samples: what zelk reads as 0 bytes of data.
    const header_only = harness.wav(dir, 'empty-source.wav', 16, 8000, 0, 'sine');
    assert.equal(fs.statSync(header_only).size, offset);
    assert.match(zelk_on(header_only, 'a.wav').stdout, /Data size {11}: {5}0 bytes/);
  });

  test('the quoting, the FFmpeg command and the prepared name of the hint for a refused file', async () => {
    const refused = path.join(dir, 'refused-source.wav');
    fs.writeFileSync(refused, 'not a WAV file at all, but long enough to say so');
    const names = ['stereo.wav', "it's mine.wav", 'noext', 'sub.dir/x', 'caf\u00e9 (1).wav', 'music.mp3'];
    for (const rate of [15625, 7813]) {
      const results = await module_calls(
        names.flatMap((name) => [
          { name: 'web_shell_quoted', args: [name], text: true },
          { name: 'web_preparing_command', args: [name, rate], text: true },
          { name: 'web_prepared_name', args: [name, rate], text: true },
        ]),
      );
      const prepared = names.map((_, i) => results[3 * i + 2]);
      const quoted_prepared = await module_calls(
        prepared.map((name) => ({ name: 'web_shell_quoted', args: [name], text: true })),
      );
      names.forEach((name, i) => {
        const [quoted, command] = results.slice(3 * i, 3 * i + 2);
        const cli = zelk_on(refused, name, [`-f=${rate}`]);
        // The FFmpeg line, then zelk on the file it makes.
        const ending = `: ${command}; then: zelk ${quoted_prepared[i]} out.pcm -f=${rate}\n`;
        assert.ok(cli.stderr.endsWith(ending), `${name}: ${cli.stderr}`);
        assert.ok(cli.stderr.startsWith(`zelk: ${name} `), name);
        assert.ok(command.startsWith(`ffmpeg -i ${quoted} `), `${name}: ${command}`);
        assert.ok(command.endsWith(` ${quoted_prepared[i]}`), `${name}: ${command}`);
      });
      // The source's extension stays in the name: two sources of one stem never make one file.
      assert.deepEqual(prepared, [
        `stereo-wav-${rate}.wav`,
        `it's mine-wav-${rate}.wav`,
        `noext-${rate}.wav`,
        `sub.dir/x-${rate}.wav`,
        `caf\u00e9 (1)-wav-${rate}.wav`,
        `music-mp3-${rate}.wav`,
      ]);
    }
  });
});
