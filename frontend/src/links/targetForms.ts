/**
 * The forms in which a Markdown link's or image's target names its file, as
 * the link graph reads it: a target whose every "%" begins an escape and
 * whose escapes decode to UTF-8 names its decoded form first, then the
 * target as written; any other target only as written. An escape that spells
 * a NUL, or a ".." the target does not write as such, names nothing.
 */
export interface TargetForms {
  /** The paths to look for, the one to prefer first; none when refused. */
  forms: string[];
  refused: boolean;
}

export function targetForms(target: string): TargetForms {
  if (!target.includes('%')) return { forms: [target], refused: false };
  let decoded: string;
  try {
    decoded = decodeURIComponent(target);
  } catch {
    return { forms: [target], refused: false };
  }
  const climbs = target
    .split('/')
    .some((segment) => segment.includes('%') && decodeURIComponent(segment).split('/').includes('..'));
  if (decoded.includes('\0') || climbs) return { forms: [], refused: true };
  return { forms: decoded === target ? [target] : [decoded, target], refused: false };
}
