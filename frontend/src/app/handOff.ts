/**
 * Work an area needs done by an area above it, which it may not import
 * (root/areas.ts holds the order of the areas). The lower area declares the
 * hand-off and calls it; the integration layer answers it once, before the
 * page is mounted (root/connect.ts). A call before the answer is a
 * programmer's error and throws.
 */
export interface HandOff<Args extends unknown[], Result> {
  (...args: Args): Result;
  answer(work: (...args: Args) => Result): void;
}

export function handOff<Args extends unknown[], Result>(): HandOff<Args, Result> {
  let work: ((...args: Args) => Result) | undefined;
  return Object.assign((...args: Args) => work!(...args), {
    answer(answer: (...args: Args) => Result) {
      work = answer;
    },
  });
}
