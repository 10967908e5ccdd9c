import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountOrShowFailure } from './mountFailure';

afterEach(() => {
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe('mounting the root', () => {
  it('replaces the page with the failure screen when mounting throws', () => {
    document.body.innerHTML = '<div id="app"><span>half-drawn</span></div>';
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const error = new Error('store exploded');

    mountOrShowFailure(() => {
      throw error;
    });

    const root = document.getElementById('app')!;
    expect(root.textContent).not.toContain('half-drawn');
    const texts = [...root.querySelectorAll('h1, p, button')].map((node) => node.textContent);
    expect(texts).toEqual(['Tuvek', 'Something went wrong', 'store exploded', 'Reload App']);
    expect(logged).toHaveBeenCalledWith('Failed to mount app:', error);
  });

  it('shows a thrown non-error value as text', () => {
    document.body.innerHTML = '<div id="app"></div>';
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mountOrShowFailure(() => {
      throw 42;
    });
    expect(document.querySelector('#app p:nth-of-type(2)')?.textContent).toBe('42');
  });

  it('leaves a page without the app element alone', () => {
    document.body.innerHTML = '<main>other</main>';
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const mountRoot = vi.fn();
    mountOrShowFailure(mountRoot);
    expect(mountRoot).not.toHaveBeenCalled();
    expect(document.body.innerHTML).toBe('<main>other</main>');
  });
});
