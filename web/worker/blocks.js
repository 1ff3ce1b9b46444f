// A File or Blob read in order, in blocks, with the worker's FileReaderSync:
// one read per block, since each read is slow to set up and the core asks
// for 10 KB at a time (2 MiB blocks: 8 MiB were no faster and leave more
// for the collector).
const block_size = 2 << 20;

export class BlockReader {
  // seen(start, block): told of each block as it is read.
  constructor(blob, seen = () => {}) {
    this.blob = blob;
    this.seen = seen;
    this.reader = new FileReaderSync();
    this.position = 0;
    this.start = 0;
    this.block = new Uint8Array(0);
  }
  // Up to `length` bytes into `into` (a Uint8Array); fewer at the end. Throws
  // when the browser cannot read the file (it changed or went).
  read(into) {
    let done = 0;
    while (done < into.length && this.position < this.blob.size) {
      const from = this.position - this.start;
      if (from >= this.block.length) {
        this.start = this.position;
        this.block = new Uint8Array(this.reader.readAsArrayBuffer(this.blob.slice(this.start, this.start + block_size)));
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
