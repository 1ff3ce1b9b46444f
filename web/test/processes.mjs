// The memory of a process and its descendants, read from /proc (Linux):
// for npm run memory and npm run speed.
import fs from 'node:fs';

// The process `root` and all its descendants.
export function family(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone since the listing
    }
  }
  const members = new Set([root]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (!members.has(pid) && members.has(parent)) {
        members.add(pid);
        grown = true;
      }
    }
  }
  return [...members];
}

// Chromium's name for a process: its --type, or "browser".
function kind_of(pid) {
  const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split(/[\0 ]/);
  const type = command.find((arg) => arg.startsWith('--type='));
  const sub = command.find((arg) => arg.startsWith('--utility-sub-type='));
  return `${type ? type.slice(7) : 'browser'}${sub ? `:${sub.slice(19)}` : ''}`;
}

export function memory_of(pids) {
  let rss = 0;
  let pss = 0;
  const by_kind = {};
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
      const process_pss = 1024 * Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      rss += 1024 * Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += process_pss;
      const kind = kind_of(pid);
      by_kind[kind] = (by_kind[kind] || 0) + process_pss;
    } catch {
      // gone since the listing
    }
  }
  return { rss, pss, processes: pids.length, by_kind };
}
