import { describe, expect, it, vi } from 'vitest';
import { invoke, invokeBytes, listen, shell } from './host';

describe('host', () => {
  it('passes calls to the bridge: no arguments as an empty object, shell calls by their plugin name', async () => {
    const bridgeInvoke = vi.fn().mockResolvedValue('1.0.5');
    window.__TUVEK__ = { invoke: bridgeInvoke, listen: vi.fn() };

    await expect(invoke('get_app_version')).resolves.toBe('1.0.5');
    await shell.setTitle('Tuvek: notes');
    const bytes = new Uint8Array([1, 2]);
    await invokeBytes('validate_folder_path', bytes);

    expect(bridgeInvoke.mock.calls).toEqual([
      ['get_app_version', {}],
      ['plugin:window|set_title', { title: 'Tuvek: notes' }],
      ['validate_folder_path', bytes],
    ]);
  });

  it('rejects, never throws, when the shell is not there', async () => {
    delete window.__TUVEK__;
    const calls: Array<[string, () => Promise<unknown>]> = [
      ['invoke', () => invoke('get_app_version')],
      ['invokeBytes', () => invokeBytes('get_app_version', new Uint8Array())],
      ['listen', () => listen('stale-locks-cleaned', () => {})],
      ['shell', () => shell.title()],
    ];
    for (const [name, run] of calls) {
      let pending: Promise<unknown> | undefined;
      expect(() => (pending = run()), name).not.toThrow();
      await expect(pending, name).rejects.toThrow('The desktop shell is not available');
    }
  });
});
