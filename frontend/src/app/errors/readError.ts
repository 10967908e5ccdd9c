// The core's texts for a file that is not there, told apart from other read failures.

/** "not-found" for the three phrases of a missing file, else "error". */
export function statusOfReadError(text: string): 'not-found' | 'error' {
  return /not found|does not exist|No such file/.test(text) ? 'not-found' : 'error';
}
