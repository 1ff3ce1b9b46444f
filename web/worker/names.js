// File names as the page gives them to zelk and shows them on a command
// line. How such a name is quoted for a shell is zelk's own rule
// (Zelk.shell_quoted).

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
