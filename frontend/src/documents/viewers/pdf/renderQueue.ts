/**
 * Which pages are drawn: at most three renders at once, a queue for the
 * rest (a page wanted now goes first, none twice), and the release of pages
 * far from the current one.
 *
 * A page wanted now (the page jumped to, the page kept through a zoom) is
 * also drawn before anything that is not: the others wait in the queue until
 * it is drawn. Renders share the page's one thread, so three at once would
 * each take about three times as long, the wanted one included.
 */
export const MAX_RENDERS = 3;
export const KEEP_DISTANCE = 5;

export class RenderQueue {
  readonly rendered = new Set<number>();
  private running = 0;
  /** Renders under way of pages wanted now. */
  private urgentRunning = 0;
  private waiting: number[] = [];
  private readonly urgent = new Set<number>();

  constructor(private readonly render: (page: number) => Promise<void>) {}

  get active(): number {
    return this.running;
  }

  get queued(): readonly number[] {
    return this.waiting;
  }

  request(page: number, urgent = false): void {
    if (this.rendered.has(page)) return;
    if (urgent) this.urgent.add(page);
    if (this.mayStart(page)) {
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

  private mayStart(page: number): boolean {
    return this.running < MAX_RENDERS && (this.urgentRunning === 0 || this.urgent.has(page));
  }

  private start(page: number): void {
    const urgent = this.urgent.delete(page);
    this.rendered.add(page);
    this.running++;
    if (urgent) this.urgentRunning++;
    void this.render(page)
      .catch(() => {})
      .finally(() => {
        this.running--;
        if (urgent) this.urgentRunning--;
        this.serve();
      });
  }

  private serve(): void {
    while (this.waiting.length > 0 && this.mayStart(this.waiting[0]!)) {
      const page = this.waiting.shift()!;
      if (!this.rendered.has(page)) this.start(page);
    }
  }

  /** Forgets pages more than five away from `current`; returns them so their boxes can be emptied. */
  releaseFar(current: number): number[] {
    const far = [...this.rendered].filter((page) => Math.abs(page - current) > KEEP_DISTANCE);
    for (const page of far) this.rendered.delete(page);
    this.waiting = this.waiting.filter((page) => Math.abs(page - current) <= KEEP_DISTANCE);
    for (const page of this.urgent) if (!this.waiting.includes(page)) this.urgent.delete(page);
    return far;
  }

  /** Everything forgotten (a new zoom or file); renders still running finish into boxes that are rebuilt. */
  clear(): void {
    this.rendered.clear();
    this.waiting = [];
    this.urgent.clear();
  }
}
