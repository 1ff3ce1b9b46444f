// The messages between the page and its worker, the one place that names
// them. The page asks; the worker answers each request with one final
// message ('done' or 'failed'), after any number of 'progress' messages.
//
// page -> worker
//   inspect  { file }                      how zelk reads the file's header
//   convert  { file, rate, quality,        rate: the text after "-f=" ('' for none)
//              prepared? }                 prepared: { channels: [Float32Array], source_rate, gain, name, dest_name }:
//                                          a WAV to write from these samples and convert
//                                          instead of `file`
//   cancel   {}                            stops the conversion running, between two steps
// worker -> page
//   ready    { module }                    the module is compiled: the WebAssembly.Module,
//                                          for the page's own instance (page/rules.js)
//   broken   { message }                   it could not be loaded
//   inspected { taken, fields,             taken: zelk converts the file as it is; fields:
//               head, wav_format }         { data_size, channels, rate, block_align, bits };
//                                          head: its first 64 KiB; wav_format: a WAV's
//                                          format chunk { encoding, channels, rate, bits } or null
//   progress { fraction, report, codes }   fraction of the conversion done, what zelk printed, and
//                                          codes: { done, total, ms } codes written of the
//                                          destination's, ms since the conversion began (or null)
//   done     { status, report, ... }       see worker/convert_job.js
//   failed   { message }                   the worker itself went wrong
export const to_worker = Object.freeze({ inspect: 'inspect', convert: 'convert', cancel: 'cancel' });
export const to_page = Object.freeze({
  ready: 'ready',
  broken: 'broken',
  inspected: 'inspected',
  progress: 'progress',
  done: 'done',
  failed: 'failed',
});

export const inspect = (file) => ({ type: to_worker.inspect, file });
export const convert = ({ file, rate, quality, prepared = null }) => ({
  type: to_worker.convert,
  file,
  rate,
  quality,
  prepared,
});
export const cancel = () => ({ type: to_worker.cancel });

export const ready = (module) => ({ type: to_page.ready, module });
export const broken = (message) => ({ type: to_page.broken, message });
export const inspected = (taken, fields, head, wav_format) => ({
  type: to_page.inspected,
  taken,
  fields,
  head,
  wav_format,
});
export const progress = (fraction, report, codes = null) => ({ type: to_page.progress, fraction, report, codes });
export const done = (result) => ({ ...result, type: to_page.done });
export const failed = (message) => ({ type: to_page.failed, message });
