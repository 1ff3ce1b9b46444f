// File names and command lines as a user types them in a POSIX shell.

// An argument as a shell must be given it to pass it unchanged: as it is
// when it holds only characters no shell treats specially, else in single
// quotes, with each single quote written '\''.
export function shell_word(argument) {
  if (/^[A-Za-z0-9._\-+=/]+$/.test(argument)) return argument;
  return `'${argument.replace(/'/g, "'\\''")}'`;
}

// Names as the command line gets them: one that starts like an option is
// given with ./ before it, as one would in a shell.
export function argument_for(name) {
  return /^[-/]/.test(name) ? `./${name}` : name;
}

// `source_name` with its extension replaced by `extension` (".pcm"), never
// the source's own name.
export function renamed(source_name, extension) {
  const stem = source_name.replace(/\.[^.]*$/, '');
  const name = `${stem === '' ? source_name : stem}${extension}`;
  return name === source_name ? `${source_name}${extension}` : name;
}

export const destination_name = (source_name) => renamed(source_name, '.pcm');
