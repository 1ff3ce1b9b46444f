// -q's search over the page's search workers, with exactly the codes of one
// search, as the command line's threads do it (src/encode/parallel_search.h):
// the stream is cut into segments; each but the first is searched by a
// fresh search that starts `warm_up` targets before it, which exports its
// state at checkpoints near the segment's start, and goes on a little past
// its end, exporting its state at the same distances into the next
// segment. The first segment's search holds the true state. Where the true
// search's state past a segment's end equals the next segment's checkpoint
// there, the next search's codes from there on are the true ones, and it
// holds the true state in turn; where none is equal, a search from the true
// state goes on (search_worker.js imports it) until one is, or through the
// whole segment. The true codes are handed on in order, with the true state
// where they end, to the conversion (relayed_search.h).
//
// The states compared are the words of search_words.cpp: equal states,
// equal words.
const batch = 64; // SearchEncoder::batch: every search decides its codes at multiples of it
const warm_up = 4096;
// The checkpoints: close together near a segment's start, where most
// states meet, then at doubling distances, as the command line's.
const offsets = [];
for (let offset = 0; offset <= 16384; offset = offset < 16 * batch ? offset + batch : 2 * offset) offsets.push(offset);
// How far a search goes on past its segment's end before the comparison.
const near = 1024;

function equal(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// The targets given so far, from the earliest any search still needs.
class Targets {
  // `room`: the targets it is likely to hold at once, so that it need not
  // grow through copies of doubling size, each left to the collector.
  constructor(room) {
    this.buffer = new Int16Array(Math.max(1 << 16, room));
    this.base = 0; // the stream position of buffer[0]
    this.length = 0; // targets held
  }
  get end() {
    return this.base + this.length;
  }
  add(targets) {
    if (this.length + targets.length > this.buffer.length) {
      const grown = new Int16Array(Math.max(2 * this.buffer.length, this.length + targets.length));
      grown.set(this.buffer.subarray(0, this.length));
      this.buffer = grown;
    }
    this.buffer.set(targets, this.length);
    this.length += targets.length;
  }
  // The targets from stream position `from` to `to`, copied into `into`.
  copy(from, to, into) {
    into.set(this.buffer.subarray(from - this.base, to - this.base));
    return into;
  }
  // Forgets the targets before stream position `from`.
  drop(from) {
    const count = from - this.base;
    if (count < this.buffer.length / 2) return;
    this.buffer.copyWithin(0, count, this.length);
    this.base = from;
    this.length -= count;
  }
  // Frees the room, at once rather than when the collector comes: it holds
  // most of the stream.
  free() {
    this.buffer.buffer.transfer?.(0);
    this.buffer = new Int16Array(0);
    this.length = 0;
  }
}

export class ParallelSearch {
  // `pool`: the search workers (search_pool.js); `segment`: targets a
  // segment, a multiple of `batch`; `room`: the most targets likely to be
  // held at once.
  constructor(pool, segment, room = 0) {
    this.pool = pool;
    this.segment = Math.max(batch, Math.floor(segment / batch) * batch);
    this.targets = new Targets(room);
    // Where the targets of the searches waiting for a worker start, in the
    // order the pool hands them out: each gets its copy of the targets only
    // then, so that the waiting ones hold no copy of most of the stream.
    this.waiting_from = [];
    this.segments = []; // { start, end, result, searching }
    this.unsearched = 0; // the first segment not yet searched
    this.flushed = false;
    this.failure = null;
    this.cancelled = false;
    // The chain: the segment whose search holds the true state, that
    // search's result, and the next true code's stream position.
    this.t = 0;
    this.truth = null;
    this.cursor = 0;
    this.delivered_to = -1; // the position of the last state handed on
    this.going_on = false;
    this.out = []; // { codes, words, position } not yet taken
    this.codes_done = 0;
    this.waiting = [];
  }

  // The next targets of the stream.
  add(targets) {
    this.targets.add(targets);
    this.cut();
  }

  // The stream's targets are all given: the last segment may be short.
  flush() {
    this.flushed = true;
    this.cut();
  }

  // Makes the segments the targets allow, and searches those whose next
  // targets have come too.
  cut() {
    const given = this.targets.end;
    for (;;) {
      const start = this.segments.length * this.segment;
      const end = Math.min(start + this.segment, given);
      if (end - start === this.segment || (this.flushed && end > start)) {
        this.segments.push({ start, end, result: null, searching: false });
      } else {
        break;
      }
    }
    for (; this.unsearched < this.segments.length; ++this.unsearched) {
      const s = this.segments[this.unsearched];
      if (given < s.end + near && !this.flushed) break;
      s.searching = true;
      this.search(this.unsearched, Math.min(s.end + near, given));
    }
  }

  search(j, reach) {
    const s = this.segments[j];
    const from = j === 0 ? 0 : Math.max(0, s.start - warm_up);
    const marks = [];
    if (j > 0) for (const offset of offsets) if (s.start + offset <= s.end) marks.push(s.start + offset);
    for (const offset of offsets) if (s.end + offset <= reach) marks.push(s.end + offset);
    const task = { start: null, position: from, targets: null, marks: [...new Set(marks)], stops: [] };
    this.waiting_from.push(from);
    const taken = () => {
      this.waiting_from.shift();
      task.targets = this.targets.copy(from, reach, this.pool.room(reach - from));
    };
    this.pool.run(this, task, false, taken).then(
      (out) => {
        s.result = with_marks(out);
        this.resolve();
      },
      (error) => this.fail(error),
    );
  }

  fail(error) {
    this.failure ??= error;
    this.wake();
  }

  // Hands on the true codes from the cursor to `code_end` of `result`, with
  // the true state at `position` (`words`) where they end.
  hand_on(result, code_end, words, position) {
    const codes = result.codes.subarray(this.cursor - result.code_from, code_end - result.code_from);
    this.out.push({ codes, words, position });
    this.codes_done += codes.length;
    this.cursor = code_end;
    this.delivered_to = position;
  }

  // Follows the chain as far as the searches done allow.
  resolve() {
    if (this.cancelled) return;
    for (;;) {
      if (!this.truth) {
        if (!this.segments[0]?.result) break;
        this.truth = this.segments[0].result;
      }
      const here = this.segments[this.t];
      const at_end = this.truth.marks.get(here.end);
      if (this.delivered_to < here.end) this.hand_on(this.truth, at_end.code_end, at_end.words, here.end);
      const next = this.segments[this.t + 1];
      if (!next?.result || this.going_on) break;
      // The first distance past the end where both states are known and equal.
      let last = here.end;
      let met = null;
      for (const offset of offsets) {
        const position = here.end + offset;
        if (position > next.end) break;
        const mine = this.truth.marks.get(position);
        if (!mine) break;
        last = position;
        if (equal(mine.words, next.result.marks.get(position)?.words)) {
          met = position;
          break;
        }
      }
      if (met !== null) {
        const mine = this.truth.marks.get(met);
        if (met > here.end) this.hand_on(this.truth, mine.code_end, mine.words, met);
        this.truth = next.result;
        this.t += 1;
        continue;
      }
      // None met within the distance searched: the true search goes on from
      // the last state it exported, in a worker, until it meets one.
      this.go_on(last, next);
      break;
    }
    this.forget_behind();
    this.wake();
  }

  go_on(last, next) {
    this.going_on = true;
    const mine = this.truth.marks.get(last);
    if (last > this.delivered_to) this.hand_on(this.truth, mine.code_end, mine.words, last);
    const stops = [];
    for (const offset of offsets) {
      const position = next.start + offset;
      const theirs = next.result.marks.get(position);
      if (position > last && position <= next.end && theirs) stops.push({ position, words: theirs.words });
    }
    const task = { start: mine.words, position: last, targets: this.targets.copy(last, next.end, this.pool.room(next.end - last)), marks: [next.end], stops };
    this.pool.run(this, task, true).then(
      (out) => {
        this.going_on = false;
        const result = with_marks(out);
        if (out.stopped_at !== null) {
          // Met: the next search's codes are the true ones from there.
          const met = result.marks.get(out.stopped_at);
          this.truth = result;
          this.hand_on(result, met.code_end, next.result.marks.get(out.stopped_at).words, out.stopped_at);
          this.truth = next.result;
        } else {
          // Searched through the whole segment from the true state.
          this.truth = result;
        }
        this.t += 1;
        this.resolve();
      },
      (error) => this.fail(error),
    );
  }

  forget_behind() {
    for (let j = 0; j < this.t; ++j) this.segments[j].result = null;
    const first = this.segments[this.unsearched];
    const needed = Math.min(this.delivered_to, first ? first.start - warm_up : Infinity, this.waiting_from[0] ?? Infinity);
    if (needed > 0) this.targets.drop(needed);
  }

  // Everything given is searched and handed on.
  get complete() {
    return this.flushed && Math.max(0, this.delivered_to) === this.targets.end;
  }

  // The codes and states handed on since the last call.
  take() {
    const out = this.out;
    this.out = [];
    return out;
  }

  // Resolves when something is handed on, the run fails, or after `ms`.
  changed(ms) {
    if (this.out.length > 0 || this.failure) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, ms);
      this.waiting.push(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  wake() {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve();
  }

  // Stops the run, or ends it once it is complete: nothing more is searched,
  // and the targets are let go.
  cancel() {
    this.cancelled = true;
    this.pool.forget(this);
    this.targets.free();
    this.wake();
  }
}

// A task's answer with its marks by position.
function with_marks(out) {
  return { code_from: out.code_from, codes: out.codes, marks: new Map(out.marks.map((mark) => [mark.position, mark])) };
}
