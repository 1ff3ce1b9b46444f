// A search worker of -q on several workers (worker/parallel_search.js): it
// gets zelk's compiled module once, then searches one segment at a time as
// asked, in its own instance of the module (web_search.cpp), and posts back
// the codes it wrote and its states, as words, where it was asked for them.
let module = null;
let queue = Promise.resolve();

async function instance_of({ compiled, glue }) {
  const { default: createZelk } = await import(glue);
  return createZelk({
    // The script is a blob: URL, against which no file's URL is made; the
    // module is given already compiled.
    locateFile: (name) => name,
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
    print() {},
    printErr() {},
  });
}

// The undecided codes and waiting targets of the state in `words`
// (search_words.cpp): where its codes start, before the targets it has had.
function unwritten(words) {
  const survivors = words[5];
  return words[1] + words[6 + survivors];
}

function equal(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// A task: from the state `start` (words; null for the stream's start) at
// stream position `position`, over `targets` (Int16Array, from `position`
// on): the state at each of `marks`, and at each of `stops` the state is
// compared with the words given there, the search ending at the first
// equal one. Positions ascend.
function search({ start, position, targets, marks, stops }) {
  const m = module;
  const heap = () => m.HEAPU8;
  let start_at = 0;
  if (start) {
    start_at = m._malloc(start.length * 4);
    new Int32Array(heap().buffer, start_at, start.length).set(start);
  }
  const run = m._web_search_begin(start_at, start ? start.length : 0);
  if (start_at) m._free(start_at);
  if (run === 0) throw new Error('a search state that zelk does not take');
  const targets_at = m._malloc(Math.max(2, targets.length * 2));
  new Int16Array(heap().buffer, targets_at, targets.length).set(targets);
  const code_from = start ? position - unwritten(start) : position;
  const stop_words = new Map(stops.map((stop) => [stop.position, stop.words]));
  const points = [...new Set([...marks, ...stops.map((stop) => stop.position)])].sort((a, b) => a - b);
  const marked = new Set(marks);
  const out = { code_from, codes: null, marks: [], stopped_at: null };
  let fed = position;
  let written = 0;
  for (const point of points) {
    written = m._web_search_feed(run, targets_at + 2 * (fed - position), point - fed);
    fed = point;
    const words_at = m._web_search_export(run);
    // Compared where they are: a copy only for a state that is posted back.
    const words = new Int32Array(heap().buffer, words_at, m._web_search_word_count(run));
    const stop = stop_words.get(point);
    if (stop && equal(stop, words)) {
      out.marks.push({ position: point, code_end: code_from + written, words: null });
      out.stopped_at = point;
      break;
    }
    if (marked.has(point)) out.marks.push({ position: point, code_end: code_from + written, words: words.slice() });
  }
  out.codes = heap().slice(m._web_search_codes(run), m._web_search_codes(run) + written);
  m._free(targets_at);
  m._web_search_end(run);
  return out;
}

onmessage = ({ data }) => {
  queue = queue.then(async () => {
    if (data.type === 'init') {
      try {
        module = await instance_of(data);
        postMessage({ type: 'ready' });
      } catch (error) {
        postMessage({ type: 'broken', message: String(error?.stack || error) });
      }
      return;
    }
    try {
      const out = search(data.task);
      const transfer = [out.codes.buffer, ...out.marks.filter((mark) => mark.words).map((mark) => mark.words.buffer)];
      // The targets' buffer goes back with the answer, for another task.
      const spare = data.task.targets.buffer;
      postMessage({ type: 'done', id: data.id, out, spare }, [...transfer, spare]);
    } catch (error) {
      postMessage({ type: 'failed', id: data.id, message: String(error?.stack || error) });
    }
  });
};
