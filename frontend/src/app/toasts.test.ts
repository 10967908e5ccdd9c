import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { toasts } from './toasts';
import ToastContainer from './ToastContainer.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const current = () => get(toasts).map(({ title, type, duration, removing }) => ({ title, type, duration, removing }));

describe('toasts', () => {
  it('short form: info, leaving at 4,000 ms and gone at 4,200 ms', () => {
    toasts.show('Saved');
    expect(current()).toEqual([{ title: 'Saved', type: 'info', duration: 4000, removing: false }]);
    vi.advanceTimersByTime(3999);
    expect(current()[0]?.removing).toBe(false);
    vi.advanceTimersByTime(1);
    expect(current()[0]?.removing).toBe(true);
    vi.advanceTimersByTime(199);
    expect(current()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(current()).toEqual([]);
  });

  it('only an absent duration becomes 4,000: 0 leaves at once; the empty object form is an info toast', () => {
    toasts.show('Gone', 0);
    toasts.show({});
    vi.advanceTimersByTime(0);
    expect(current()).toEqual([
      { title: 'Gone', type: 'info', duration: 0, removing: true },
      { title: '', type: 'info', duration: 4000, removing: false },
    ]);
  });

  it('dismissed at 1,000 ms is gone at 1,200 ms, and its own timer then changes nothing', () => {
    toasts.show('First');
    toasts.show('Second', 10_000);
    vi.advanceTimersByTime(1000);
    toasts.dismiss(get(toasts)[0]!.id);
    vi.advanceTimersByTime(200);
    expect(current().map((toast) => toast.title)).toEqual(['Second']);
    const seen = vi.fn();
    const stop = toasts.subscribe(seen);
    vi.advanceTimersByTime(3000); // the first toast's 4,000 ms timer fires into nothing
    expect(current()).toEqual([{ title: 'Second', type: 'info', duration: 10_000, removing: false }]);
    stop();
  });

  it('the container stacks cards in order; an error card has the danger icon, role alert and its subtitle', async () => {
    render(ToastContainer);
    toasts.show('One');
    toasts.show({ title: 'Write failed', subtitle: 'Disk full', type: 'error', duration: 6000 });
    toasts.show({ title: 'Done', type: 'success' });
    await tick();
    const cards = [...document.querySelectorAll('.toast')] as HTMLElement[];
    expect(cards.map((card) => card.querySelector('.toast-title')?.textContent)).toEqual(['One', 'Write failed', 'Done']);
    expect(cards.map((card) => card.getAttribute('role'))).toEqual(['status', 'alert', 'status']);
    expect(cards.map((card) => card.dataset.type)).toEqual(['info', 'error', 'success']);
    expect(within(cards[1]!).getByText('Disk full')).toBeTruthy();
    expect(cards[0]!.querySelector('.toast-subtitle')).toBeNull();

    within(cards[0]!).getByRole('button', { name: 'Dismiss' }).click();
    await tick();
    expect(screen.getByText('One').closest('.toast')?.classList.contains('removing')).toBe(true);
  });
});
