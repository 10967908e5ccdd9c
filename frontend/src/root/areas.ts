/**
 * The order of the front end's areas, lowest first. A file imports from its
 * own area and from the floors below it; the areas of one floor do not
 * import each other. `app` is the foundation and imports no area; `root`,
 * the integration layer, imports them all. What a lower area needs of a
 * higher one is handed to it: through a hand-off it declares and the root
 * answers (app/handOff.ts, root/connect.ts), or, for the settings panel's
 * hosted sections, through its registry (settings/sections.ts).
 *
 * A test may reach above its own area, since it assembles the page around
 * what it tests; the shared test helpers (`testing/`, `testing.ts`) keep the
 * order like any other code. `areas.test.ts` holds the tree to it.
 */
export const AREA_FLOORS: readonly (readonly string[])[] = [
  ['app'],
  ['settings'],
  ['search'],
  ['links'],
  ['documents'],
  ['versions'],
  ['proposals'],
  ['onboarding', 'updates', 'about'],
  ['workspace'],
  ['root'],
];

const floorOf = new Map(AREA_FLOORS.flatMap((areas, floor) => areas.map((area) => [area, floor] as const)));

/** An import that breaks the order: both files as paths under src/, the imported one as written. */
export interface LayerFault {
  file: string;
  imported: string;
}

const IMPORT = /\bimport\s*\(\s*(['"])([^'"]+)\1|\b(?:import|export)\s[\w*{}\s,$]*?\bfrom\s*(['"])([^'"]+)\3|\bimport\s*(['"])([^'"]+)\5/g;

/** What a .ts or .svelte source imports: static imports, `export … from` and `import()`. */
export function importSpecifiers(source: string): string[] {
  return [...source.matchAll(IMPORT)].map((match) => (match[2] ?? match[4] ?? match[6])!);
}

/** `specifier` read from the folder of `file`, both under src/; null when it leaves src/. */
function resolveUnderSrc(file: string, specifier: string): string | null {
  const segments = file.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') {
      if (segments.length === 0) return null;
      segments.pop();
    } else if (part !== '.') segments.push(part);
  }
  return segments.join('/');
}

const areaOf = (path: string) => path.split('/')[0]!;
const isTest = (path: string) => path.endsWith('.test.ts');

/** The imports among `files` (path under src/ → source) that go to an area above the file's own or beside it. */
export function layeringFaults(files: ReadonlyMap<string, string>): LayerFault[] {
  const faults: LayerFault[] = [];
  for (const [file, source] of files) {
    const own = floorOf.get(areaOf(file));
    if (own === undefined || isTest(file)) continue;
    for (const specifier of importSpecifiers(source)) {
      if (!specifier.startsWith('.')) continue;
      const imported = resolveUnderSrc(file, specifier);
      if (imported === null || areaOf(imported) === areaOf(file)) continue;
      const floor = floorOf.get(areaOf(imported));
      if (floor !== undefined && floor >= own) faults.push({ file, imported });
    }
  }
  return faults;
}
