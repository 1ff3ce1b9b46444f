// The search workers of -q on several workers, kept from one run to the
// next: each takes one task at a time from a queue, those that hold up the
// chain of segments (go-ons) before the others. A run's tasks are dropped
// from the queue when it is cancelled; the answer of a task already taken
// is then dropped when it comes.
import { load, search_urls } from './zelk_module.js';

let pool = null;
// The sizes of the buffers of targets made, in steps of this many bytes, so
// that one handed back fits most later tasks.
const spare_step = 1 << 16;

class SearchPool {
  constructor(size, compiled, { worker: script, glue }) {
    this.idle = [];
    this.queue = [];
    this.tasks = new Map();
    this.next_id = 1;
    this.workers = [];
    // The buffers of targets the workers have handed back, for the next
    // tasks. A buffer a worker is sent stays in it until its collector
    // runs, which in a worker that makes so little garbage is seldom: a new
    // one for each task would leave some 100 KB there a task, run after run.
    this.spares = [];
    for (let i = 0; i < size; ++i) {
      const worker = new Worker(script, { type: 'module' });
      worker.onmessage = ({ data }) => this.answer(worker, data);
      worker.onerror = (event) => this.broken(worker, event.message || 'a search worker failed');
      worker.postMessage({ type: 'init', compiled, glue });
      this.workers.push(worker);
    }
  }

  get size() {
    return this.workers.length;
  }

  answer(worker, data) {
    if (data.spare && this.spares.length < 4 * this.workers.length) this.spares.push(data.spare);
    if (data.type === 'broken') {
      // No task waits for a worker that will never take it.
      this.failed = new Error(`a search worker could not start: ${data.message}`);
      for (const entry of this.queue) entry.reject(this.failed);
      this.queue = [];
      return;
    }
    if (data.type === 'ready') {
      this.idle.push(worker);
      this.dispatch();
      return;
    }
    const task = this.tasks.get(data.id);
    this.tasks.delete(data.id);
    this.idle.push(worker);
    this.dispatch();
    if (!task) return;
    if (data.type === 'done') task.resolve(data.out);
    else task.reject(new Error(data.message));
  }

  broken(worker, message) {
    for (const [id, task] of this.tasks) {
      if (task.worker === worker) {
        this.tasks.delete(id);
        task.reject(new Error(message));
      }
    }
  }

  dispatch() {
    while (this.idle.length > 0 && this.queue.length > 0) {
      const task = this.queue.shift();
      const worker = this.idle.pop();
      task.worker = worker;
      task.taken?.();
      this.tasks.set(task.id, task);
      const transfer = [task.task.targets.buffer];
      worker.postMessage({ type: 'search', id: task.id, task: task.task }, transfer);
    }
  }

  // Room for `count` targets, in a buffer handed back if one is large enough.
  room(count) {
    const at = this.spares.findIndex((spare) => spare.byteLength >= 2 * count);
    const size = Math.max(1, Math.ceil((2 * count) / spare_step)) * spare_step;
    const buffer = at >= 0 ? this.spares.splice(at, 1)[0] : new ArrayBuffer(size);
    return new Int16Array(buffer, 0, count);
  }

  // The answer of `task` (search_worker.js), for the run `owner`; `urgent`
  // tasks go before the others waiting, which keep their order. `taken`,
  // if given, is called as a worker takes the task, before it is posted.
  run(owner, task, urgent = false, taken = null) {
    if (this.failed) return Promise.reject(this.failed);
    return new Promise((resolve, reject) => {
      const entry = { id: this.next_id++, owner, task, resolve, reject, taken };
      if (urgent) this.queue.unshift(entry);
      else this.queue.push(entry);
      this.dispatch();
    });
  }

  // Forgets the tasks of `owner`: those waiting are dropped, the answers of
  // those taken are not given.
  forget(owner) {
    this.queue = this.queue.filter((entry) => entry.owner !== owner);
    for (const [id, task] of this.tasks) if (task.owner === owner) this.tasks.delete(id);
  }

  end() {
    for (const worker of this.workers) worker.terminate();
    this.workers = [];
  }
}

// A pool of `size` search workers, the one of the last run if it has that
// size.
export async function search_pool(size) {
  if (pool && pool.size === size && !pool.failed) return pool;
  pool?.end();
  const compiled = await load();
  pool = new SearchPool(size, compiled, search_urls());
  return pool;
}
