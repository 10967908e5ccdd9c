/** Whole megabytes, as the update views show sizes. */
export function megabytes(bytes: number): number {
  return Math.round(bytes / 1_048_576);
}

/** "{current} / {total} MB". */
export function progressText(currentBytes: number, totalBytes: number): string {
  return `${megabytes(currentBytes)} / ${megabytes(totalBytes)} MB`;
}
