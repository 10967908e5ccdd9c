/** Random texts for element ids. */
export function randomBase36(length: number): string {
  const digits = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (byte) => digits[byte % 36]).join('');
}
