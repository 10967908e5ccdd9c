/**
 * The number control's reading of what the user typed: the integer the text
 * begins with, clamped into the setting's limits; null for empty text or
 * text that does not begin with an integer. The step is not enforced.
 */
export function parseSettingNumber(text: string, min?: number, max?: number): number | null {
  const match = /^\s*[-+]?\d+/.exec(text);
  if (!match) return null;
  let value = Number.parseInt(match[0], 10);
  if (min !== undefined) value = Math.max(min, value);
  if (max !== undefined) value = Math.min(max, value);
  return value;
}
