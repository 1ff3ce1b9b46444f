// A File or Blob read in order, in blocks, with the worker's FileReaderSync:
// one read per block, since each read is slow to set up and the core asks
// for 10 KB at a time (2 MiB blocks: 8 MiB were no faster and leave more
// for the collector).
const block_size = 2 << 20;

// With `ahead`, for a reader whose reads come in steps between which the
// worker's event loop turns (the conversion's), the block after the one
// being read is read meanwhile, without waiting for it: a 2 MiB read waits
// some 15 ms, a fiftieth of -q's time on one processor. Where the block read
// ahead has not arrived (or its read failed) when it is needed, it is read
// then, as without `ahead`: the bytes are the same.
export class BlockReader {
  // seen(start, block): told of each block as it is read.
  constructor(blob, seen = () => {}, ahead = false) {
    this.blob = blob;
    this.seen = seen;
    this.reader = new FileReaderSync();
    this.position = 0;
    this.start = 0;
    this.block = new Uint8Array(0);
    this.ahead = ahead;
    this.next = null; // { start, bytes }: the block read ahead, its bytes once they arrive
  }
  // The block from `start`, read ahead if it has arrived.
  block_at(start) {
    const next = this.next;
    this.next = null;
    // A reader that comes back for the next block before it arrives (the
    // conversion of -q on several workers, which only relays the targets)
    // reads each block itself: it stops reading ahead, which would read
    // every block twice.
    if (next && !next.bytes) this.ahead = false;
    const bytes =
      next?.start === start && next.bytes
        ? next.bytes
        : new Uint8Array(this.reader.readAsArrayBuffer(this.blob.slice(start, start + block_size)));
    if (this.ahead && start + bytes.length < this.blob.size && bytes.length > 0) {
      const later = { start: start + bytes.length, bytes: null };
      this.blob
        .slice(later.start, later.start + block_size)
        .arrayBuffer()
        .then(
          (buffer) => {
            later.bytes = new Uint8Array(buffer);
          },
          () => {},
        );
      this.next = later;
    }
    return bytes;
  }
  // Up to `length` bytes into `into` (a Uint8Array); fewer at the end. Throws
  // when the browser cannot read the file (it changed or went).
  read(into) {
    let done = 0;
    while (done < into.length && this.position < this.blob.size) {
      const from = this.position - this.start;
      if (from >= this.block.length) {
        this.start = this.position;
        this.block = this.block_at(this.start);
        if (this.block.length === 0) break;
        this.seen(this.start, this.block);
        continue;
      }
      const count = Math.min(into.length - done, this.block.length - from);
      into.set(this.block.subarray(from, from + count), done);
      done += count;
      this.position += count;
    }
    return done;
  }
}

// The first `count` bytes of `blob`.
export function read_head(blob, count) {
  return new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(0, count)));
}
