/**
 * Which pages are drawn: at most three renders at once, a queue for the
 * rest (a page wanted now goes first, none twice), and the release of pages
 * far from the current one.
 */
export const MAX_RENDERS = 3;
export const KEEP_DISTANCE = 5;

export class RenderQueue {
  readonly rendered = new Set<number>();
  private running = 0;
  private waiting: number[] = [];

  constructor(private readonly render: (page: number) => Promise<void>) {}

  get active(): number {
    return this.running;
  }

  get queued(): readonly number[] {
    return this.waiting;
  }

  request(page: number, urgent = false): void {
    if (this.rendered.has(page)) return;
    if (this.running < MAX_RENDERS) {
      this.start(page);
      return;
    }
    const at = this.waiting.indexOf(page);
    if (at >= 0) {
      if (!urgent) return;
      this.waiting.splice(at, 1);
    }
    if (urgent) this.waiting.unshift(page);
    else this.waiting.push(page);
  }

  private start(page: number): void {
    this.rendered.add(page);
    this.running++;
    void this.render(page)
      .catch(() => {})
      .finally(() => {
        this.running--;
        this.serve();
      });
  }

  private serve(): void {
    while (this.running < MAX_RENDERS && this.waiting.length > 0) {
      const page = this.waiting.shift()!;
      if (!this.rendered.has(page)) this.start(page);
    }
  }

  /** Forgets pages more than five away from `current`; returns them so their boxes can be emptied. */
  releaseFar(current: number): number[] {
    const far = [...this.rendered].filter((page) => Math.abs(page - current) > KEEP_DISTANCE);
    for (const page of far) this.rendered.delete(page);
    this.waiting = this.waiting.filter((page) => Math.abs(page - current) <= KEEP_DISTANCE);
    return far;
  }

  /** Everything forgotten (a new zoom or file); renders still running finish into boxes that are rebuilt. */
  clear(): void {
    this.rendered.clear();
    this.waiting = [];
  }
}
