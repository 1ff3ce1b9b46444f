// The page: picks the file and the options, prepares in the browser a file
// zelk cannot read as it is (prepare.js), hands the file to the worker,
// which runs zelk and zelk-decode, and shows what they printed and wrote.
// This file starts the worker and answers its messages; the page's parts,
// one a job, are in page/.
import * as protocol from './protocol.js';
import { say, set_phase, update_controls } from './page/controls.js';
import { convert_picked } from './page/convert.js';
import { pick } from './page/pick.js';
import { describe_rate, rate_field } from './page/rate.js';
import { show_progress } from './page/progress.js';
import { clear_results, finish, settings_changed } from './page/results.js';
import { make_rules } from './page/rules.js';
import { elements, picture, state } from './page/state.js';

// The page's address goes to the worker: "?workers=" and "?simd=0" choose
// how it runs -q (worker/convert_job.js, worker/zelk_module.js).
const worker = new Worker(`worker.js${location.search}`, { type: 'module' });
let inspected = null; // resolves the pending inspect request

function inspect(file) {
  return new Promise((resolve) => {
    inspected = resolve;
    worker.postMessage(protocol.inspect(file));
  });
}

// The worker has compiled zelk: the page makes its own instance for the
// rules (rules.js) before it says it is ready.
function ready(module) {
  state.rules_made = make_rules(module).then((rules) => {
    if (rules) elements.rate.placeholder = String(rules.default_rate());
    state.worker_ready = true;
    document.body.dataset.ready = 'true';
    if (!state.converting) say('Ready. Nothing you pick leaves this computer.');
    describe_rate();
    update_controls();
  });
}

function on_message(message) {
  const { data } = message;
  if (data.type === protocol.to_page.ready) {
    ready(data.module);
  } else if (data.type === protocol.to_page.inspected) {
    inspected?.(data);
  } else if (data.type === protocol.to_page.progress) {
    if (!state.run || state.run.stale) return; // of a run whose settings changed
    // The conversion's share of the bar: all of it, or its second half
    // after a preparation.
    set_phase('converting', state.run?.prepared ? 0.5 + data.fraction / 2 : data.fraction);
    elements.report.textContent = data.report;
    show_progress(data.codes);
  } else if (data.type === protocol.to_page.done) {
    show_progress(null);
    elements.status.dataset.workers = String(data.workers ?? 1); // -q's search workers
    finish(message);
  } else if (data.type === protocol.to_page.broken) {
    // Loading is tried again when a conversion asks for it.
    state.worker_ready = true;
    document.body.dataset.ready = 'broken';
    say(
      `The page could not load zelk (${data.message}). Convert tries again; ` +
        'if it fails again, reload the page.',
    );
    update_controls();
  } else {
    state.converting = false;
    update_controls();
    elements.progress.value = 0;
    picture.clear('Nothing converted.');
    say(`Something went wrong in the page: ${data.message}`);
  }
}
worker.onmessage = on_message;

state.cancel = () => worker.postMessage(protocol.cancel());

elements.rate.addEventListener('input', () => {
  describe_rate();
  settings_changed('The rate changed');
  update_controls();
});
for (const box of [elements.quality, elements.resample, elements.normalise]) {
  box.addEventListener('change', () => settings_changed('An option changed'));
}

elements.convert.addEventListener('click', () => {
  if (!state.picked || state.converting || !state.worker_ready || !rate_field().taken) return;
  state.converting = true;
  update_controls();
  clear_results();
  say('Converting\u2026');
  picture.clear('Converting\u2026');
  const post = (request, transfer = []) => worker.postMessage(request, transfer);
  convert_picked({ inspect, post }).catch((error) => on_message({ data: protocol.failed(String(error?.stack || error)) }));
});

elements.cancel.addEventListener('click', () => {
  if (!state.converting || !state.run) return;
  state.run.cancelled = true;
  worker.postMessage(protocol.cancel());
  say('Cancelling\u2026');
});

describe_rate();
pick(elements.source.files[0]);
