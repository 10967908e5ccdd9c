/**
 * The statistics a storage section reads from the core when it opens and
 * again after a pruning. `read` logs its own failure and answers null.
 * Made while the section is set up.
 */
import { onMount } from 'svelte';

export class SectionStats<T> {
  loading = $state(true);
  value: T | null = $state(null);

  constructor(private readonly read: () => Promise<T | null>) {
    onMount(() => void this.load());
  }

  readonly load = async (): Promise<void> => {
    this.value = await this.read();
    this.loading = false;
  };
}
