// Where the worker keeps what the programs write: on disk in the page's
// private file system where the browser allows it, else in Blobs built
// from pieces. Either way the worker holds at most one piece at a time. A
// sink's write throws when the bytes cannot be kept; the program then
// reports a failed write.
// What a program writes to its destination, kept as a Blob built from pieces
// of a fixed size: the browser holds (or pages out) the pieces, and the
// worker never holds more than one. For a browser without the private file
// system below.
export class BlobSink {
  constructor(seen = () => {}) {
    this.seen = seen; // told of each write, with its offset
    this.parts = [];
    this.piece = new Uint8Array(4 << 20);
    this.used = 0;
    this.size = 0;
  }
  write(bytes) {
    this.seen(this.size, bytes);
    for (let at = 0; at < bytes.length; ) {
      const count = Math.min(bytes.length - at, this.piece.length - this.used);
      this.piece.set(bytes.subarray(at, at + count), this.used);
      this.used += count;
      at += count;
      if (this.used === this.piece.length) this.flush();
    }
    this.size += bytes.length;
  }
  flush() {
    // The Blob takes a copy, so the piece is used again.
    if (this.used > 0) this.parts.push(new Blob([this.piece.subarray(0, this.used)]));
    this.used = 0;
  }
  async blob(type) {
    this.flush();
    this.piece = null;
    return new Blob(this.parts, { type });
  }
}

// Outputs are kept on disk where the browser allows it, in the page's
// private file system, so that a long one takes no memory at all. Each
// worker keeps its two files in a directory of its own, named by a lock it
// holds while it lives; a directory whose lock nobody holds is left from a
// closed page and is removed.
const session = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
let disk = null;

async function open_disk() {
  if (!navigator.storage?.getDirectory || !navigator.locks) return null;
  if (!self.FileSystemFileHandle?.prototype.createSyncAccessHandle) return null;
  await new Promise((resolve) => {
    navigator.locks.request(`zelk-${session}`, () => {
      resolve();
      return new Promise(() => {}); // held until the worker ends
    });
  });
  const root = await (await navigator.storage.getDirectory()).getDirectoryHandle('zelk', { create: true });
  const held = new Set((await navigator.locks.query()).held.map((lock) => lock.name));
  for await (const name of root.keys()) {
    if (name !== session && !held.has(`zelk-${name}`)) {
      await root.removeEntry(name, { recursive: true }).catch(() => {});
    }
  }
  return root.getDirectoryHandle(session, { create: true });
}

function session_directory() {
  if (!disk) disk = open_disk().catch(() => null);
  return disk;
}

export class DiskSink {
  constructor(handle, access, seen) {
    this.handle = handle;
    this.access = access;
    this.seen = seen;
    this.size = 0;
  }
  write(bytes) {
    this.seen(this.size, bytes);
    for (let done = 0; done < bytes.length; ) {
      const count = this.access.write(bytes.subarray(done), { at: this.size + done });
      if (count <= 0) throw new Error('nothing written');
      done += count;
    }
    this.size += bytes.length;
  }
  async blob(type) {
    this.access.flush();
    this.access.close();
    // A Blob of the file is a reference to it, not a copy.
    return new Blob([await this.handle.getFile()], { type });
  }
}

// A sink for the file `name`: on disk if the browser allows, else in Blobs.
// The same name is used again by the next conversion, after the page has
// let go of the last one's.
export async function make_sink(name, seen = () => {}) {
  const directory = await session_directory();
  if (directory) {
    try {
      const handle = await directory.getFileHandle(name, { create: true });
      const access = await handle.createSyncAccessHandle();
      access.truncate(0);
      return new DiskSink(handle, access, seen);
    } catch {
      // no room, or no such storage here: held in memory instead
    }
  }
  return new BlobSink(seen);
}

