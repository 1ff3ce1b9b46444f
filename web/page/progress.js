// The conversion's progress beside the bar: the codes written of those the
// destination holds, and the time left at the pace so far.
const text = () => document.getElementById('progress-text');

// A time to come, as a person says it.
function time_left(seconds) {
  if (seconds < 1) return 'less than a second';
  if (seconds < 60) return `about ${Math.ceil(seconds)} s`;
  const minutes = Math.floor(seconds / 60);
  return `about ${minutes} min ${Math.round(seconds - 60 * minutes)} s`;
}

// `codes`: { done, total, ms } of a progress message (protocol.js), or null
// to show nothing.
export function show_progress(codes) {
  const element = text();
  if (!element) return;
  if (!codes || !(codes.total > 0)) {
    element.textContent = '';
    return;
  }
  const done = Math.min(codes.done, codes.total);
  let said = `${done.toLocaleString('en')} of ${codes.total.toLocaleString('en')} codes`;
  if (done > 0 && done < codes.total) said += `, ${time_left((codes.ms * (codes.total - done)) / done / 1000)} left`;
  element.textContent = said;
}
