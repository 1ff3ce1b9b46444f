// The rules the page asks of zelk itself rather than keeping copies of them
// (the rate option, its default and limits, where a source's samples start,
// a shell's quoting, the FFmpeg line): an instance of zelk's module on the
// page's own thread, made from the module the worker compiled, so nothing
// is fetched or compiled twice.
//
// On this thread, not asked of the worker, because the answers are then
// synchronous: the note under the rate field follows each keystroke, and
// the Convert button is enabled or not with it. The worker, while it
// converts, would answer a question only between two steps of its run, and
// every caller would have to wait for it. The instance does nothing else:
// no file passes through it.
import { Zelk } from '../worker/zelk_module.js';
import { state } from './state.js';

// Makes state.rules from the compiled `module`; null if it cannot be made,
// and the worker, which makes its own, then says why.
export async function make_rules(module) {
  try {
    state.rules = await Zelk.create(module);
  } catch {
    state.rules = null;
  }
  return state.rules;
}
