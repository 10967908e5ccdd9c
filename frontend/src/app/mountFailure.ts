/**
 * The plain failure page shown when the application root cannot be mounted.
 * It is built from bare elements with inline styles, because when mounting
 * fails neither the component framework nor the style sheet can be trusted.
 */

type Styles = Partial<Record<keyof CSSStyleDeclaration, string>>;

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  styles: Styles,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  Object.assign(node.style, styles);
  if (text !== undefined) node.textContent = text;
  return node;
}

export function showMountFailureScreen(message: string): void {
  const root = document.getElementById('app');
  if (!root) return;
  root.replaceChildren();

  const outer = element('div', {
    height: '100vh',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: '#0a0a0a',
    color: '#fff',
    fontFamily: 'system-ui, sans-serif',
    padding: '2rem',
  });
  const inner = element('div', { textAlign: 'center', maxWidth: '400px' });
  const reload = element(
    'button',
    {
      padding: '0.5rem 1rem',
      background: '#6366f1',
      color: '#fff',
      border: 'none',
      borderRadius: '8px',
      cursor: 'pointer',
      fontSize: '0.875rem',
    },
    'Reload App',
  );
  reload.addEventListener('click', () => window.location.reload());

  inner.append(
    element('h1', { fontSize: '1.5rem', marginBottom: '1rem' }, 'Tuvek'),
    element('p', { marginBottom: '0.5rem' }, 'Something went wrong'),
    element(
      'p',
      {
        fontSize: '0.75rem',
        color: '#999',
        background: '#1a1a1a',
        padding: '0.5rem 1rem',
        borderRadius: '8px',
        marginBottom: '1.5rem',
        wordBreak: 'break-all',
      },
      message,
    ),
    reload,
  );
  outer.append(inner);
  root.append(outer);
}

/** Mounts the root with `mountRoot`; on failure shows the page above instead. */
export function mountOrShowFailure(mountRoot: (target: HTMLElement) => unknown): void {
  try {
    const target = document.getElementById('app');
    if (!target) throw new Error('The page has no element with id "app"');
    mountRoot(target);
  } catch (error) {
    console.error('Failed to mount app:', error);
    showMountFailureScreen(error instanceof Error ? error.message : String(error));
  }
}
