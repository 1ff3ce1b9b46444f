// The page's one policy: a file zelk reads as it is, with nothing else
// asked, is converted exactly as the command line does; any other is first
// decoded in the browser at its own rate (prepare.js) and converted by zelk
// -p's preparation in the worker, which also writes the prepared WAV. The notes say what the page did, and give the terminal's
// lines that do the same.
import figures from '../preparing_gain.json' with { type: 'json' };
import { Refusal, coded_format, command_lines, describe_source, kind_of, normalised_peak, prepare, undecodable } from '../prepare.js';
import * as protocol from '../protocol.js';
import { argument_for, renamed } from '../worker/names.js';
import { say, set_phase } from './controls.js';
import { rate_field } from './rate.js';
import { show_cancelled, show_notes } from './results.js';
import { elements, settings, state } from './state.js';

// What zelk's own rate change lost against resampling first at `rate` Hz,
// as `npm run figures` measured it on a speech and a music file at 44.1 kHz
// (preparing_gain.json, README's table): the least and the most of the
// four cases, without and with -q; at a rate not measured, those of the
// highest rate measured.
function measured_gain(rate) {
  const rates = figures.rows.map((row) => row.rate);
  const at = rates.includes(rate) ? rate : Math.max(...rates);
  const gains = figures.rows.filter((row) => row.rate === at).map((row) => row.gain);
  return { at, least: Math.min(...gains).toFixed(1), most: Math.max(...gains).toFixed(1) };
}

const phase_names = {
  reading: 'Reading the file',
  decoding: 'Decoding in the browser',
};
// Each phase's share of the progress bar, before the conversion's half.
const phase_span = {
  reading: [0, 0.02],
  decoding: [0.02, 0.5],
};

// The rate as the run takes it. One asked before zelk's module had loaded
// (rate null) is read again once the worker, which has loaded it for this
// run, has sent it (page.js makes the rules from it).
async function rate_of_run(rate) {
  if (rate.rate !== null) return rate;
  await state.rules_made;
  const again = rate_field();
  if (again.rate === null) throw new Error('zelk could not be loaded on the page');
  if (!again.taken) throw new Error(`zelk does not take the rate ${again.rate}`);
  return again;
}

// Converts the picked file: `inspect(file)` asks the worker how zelk reads
// it, `post(message, transfer)` sends the worker the conversion.
export async function convert_picked({ inspect, post }) {
  const asked = rate_field();
  const file = state.picked;
  const options = {
    quality: elements.quality.checked,
    resample: elements.resample.checked,
    normalise: elements.normalise.checked,
  };
  // Cancelled by #cancel, or stale: the file, rate or options changed
  // (results.js). Asked after each wait, before anything is shown or sent.
  state.run = { file, asked: settings(), cancelled: false, stale: null };
  const this_run = state.run;
  const info = await inspect(file);
  if (this_run.cancelled) {
    show_cancelled();
    return;
  }
  const rate = await rate_of_run(asked);
  if (this_run.cancelled) {
    show_cancelled();
    return;
  }
  const { rules } = state;
  const source_rate_differs = info.taken && info.fields.rate !== rate.rate;
  if (info.taken && !options.resample && !options.normalise) {
    // As the command line, exactly.
    if (source_rate_differs) {
      const { at, least, most } = measured_gain(rate.rate);
      show_notes([
        `zelk changes the rate from ${info.fields.rate} Hz to ${rate.rate} Hz by dropping and repeating ` +
          'frames, without filtering. Resampling first sounds better: it measured ' +
          `${least} to ${most} dB better at ${at} Hz ` +
          'on speech and music from 44.1 kHz. Tick \u201cResample in the browser first\u201d to do that.',
      ]);
    }
    say('Converting\u2026');
    post(protocol.convert({ file, rate: rate.text, quality: options.quality }));
    return;
  }
  const kind = kind_of(info.head, file.name);
  const format = info.wav_format || coded_format(info.head, kind);
  const source_description = describe_source(kind, format, null);
  // Named as zelk's own hint names it, the source's extension kept.
  const prepared_name = rules.prepared_name(file.name, rate.rate);
  const dest_name = renamed(file.name, '.pcm');
  const lines = command_lines({
    source: file.name,
    prepared: prepared_name,
    pcm: dest_name,
    rate: rate.rate,
    quality: options.quality,
    normalise: options.normalise,
    word: (name) => rules.shell_quoted(argument_for(name)),
    preparing_command: (name, to) => rules.preparing_command(argument_for(name), to),
    kind,
  });
  const why = info.taken
    ? 'zelk reads this file as it is; you asked to prepare it first.'
    : `zelk does not read it as it is: it ${rules.refusal_cause(info.head)}. So the page prepares it first.`;
  show_notes([`Source: ${source_description}. ${why}`], lines);
  const started = performance.now();
  let prepared;
  try {
    prepared = await prepare(file, kind, rate.rate, format, {
      normalise: options.normalise,
      phase: (name, fraction) => {
        if (this_run.cancelled) throw new Refusal('Cancelled.');
        const [from, to] = phase_span[name];
        set_phase(name, fraction === null ? null : from + (to - from) * fraction);
        say(`${phase_names[name]}\u2026`);
      },
    });
  } catch (error) {
    if (!(error instanceof Refusal)) throw error;
    if (this_run.cancelled) {
      show_cancelled();
      return;
    }
    // What zelk itself says of the file, and why the page could not help.
    this_run.refusal = error.message;
    say(error.message);
    show_notes([`Source: ${source_description}. ${error.message}`], error.message.includes(undecodable) ? [] : lines);
    // A file zelk reads converts as it is; one it does not gets its message.
    post(protocol.convert({ file, rate: rate.text, quality: options.quality }));
    return;
  }
  if (this_run.cancelled) {
    show_cancelled();
    return;
  }
  this_run.prepare_ms = performance.now() - started;
  this_run.prepared = true;
  const channel_count = prepared.channels.length;
  const decoded = { channels: channel_count, seconds: prepared.seconds };
  const done = [`mono${channel_count > 1 ? ` (the mean of ${channel_count} channels)` : ''}`, '16-bit', `${rate.rate} Hz`, 'band-limited'];
  const said = [`Source: ${describe_source(kind, format, decoded)}. ${why}`];
  said.push(
    prepared.rate_read
      ? `Decoded by the browser at its own ${prepared.source_rate} Hz.`
      : `Decoded by the browser at ${prepared.source_rate} Hz: the page could not read the file's own rate.`,
  );
  said.push(`Prepared in the browser: ${done.join(', ')}, as zelk -p does.`);
  const db = (ratio) => (20 * Math.log10(ratio)).toFixed(1);
  if (options.normalise) {
    said.push(
      prepared.peak > 0
        ? `Normalised: the peak, ${db(prepared.peak)} dBFS, raised by ${db(prepared.gain)} dB to ${db(normalised_peak)} dBFS.`
        : 'Not normalised: the source is silent.',
    );
  } else if (prepared.clipped > 0) {
    said.push(`${prepared.clipped.toLocaleString('en')} samples above full scale were clipped.`);
  }
  show_notes(said, lines);
  say('Converting\u2026');
  post(
    protocol.convert({
      file,
      rate: String(rate.rate),
      quality: options.quality,
      prepared: {
        channels: prepared.channels,
        source_rate: prepared.source_rate,
        gain: prepared.gain,
        name: prepared_name,
        dest_name,
      },
    }),
    prepared.transfer,
  );
}
