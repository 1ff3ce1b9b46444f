// The page's worker (an ES module): takes the page's requests (protocol.js)
// and runs them one at a time, so that the page stays responsive however
// long the file. The jobs themselves are in worker/.
import * as protocol from './protocol.js';
import { convert, inspect } from './worker/convert_job.js';
import { load } from './worker/zelk_module.js';

// The page is sent the compiled module once there is one: at start, or
// when a job that asks for it again (after a failure) loads it.
let announced = false;
function announce(module) {
  if (announced) return;
  announced = true;
  postMessage(protocol.ready(module));
}
load().then(announce, (error) => postMessage(protocol.broken(String(error))));

let cancel_asked = false;
let queue = Promise.resolve();

const jobs = {
  [protocol.to_worker.inspect]: (request) => inspect(request),
  [protocol.to_worker.convert]: (request) => {
    cancel_asked = false;
    return convert(request, postMessage, () => cancel_asked);
  },
};

onmessage = ({ data: request }) => {
  // A cancel is taken at once, between two steps of the run going on.
  if (request.type === protocol.to_worker.cancel) {
    cancel_asked = true;
    return;
  }
  queue = queue
    .then(() => (announced ? null : load().then(announce)))
    .then(() => jobs[request.type](request))
    .then(postMessage, (error) => postMessage(protocol.failed(String(error && error.stack ? error.stack : error))));
};
