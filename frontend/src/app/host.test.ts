import { describe, expect, it, vi } from 'vitest';
import { assetUrl, invoke, invokeBytes, listen, projectFileUrl, shell } from './host';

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

  it('builds file addresses whose names keep "#", "?", "%" and spaces as part of the path', () => {
    expect(projectFileUrl('img/a #1?.png')).toBe('tuvek-file://localhost/img/a%20%231%3F.png');
    expect(projectFileUrl('docs/100% ä.pdf')).toBe('tuvek-file://localhost/docs/100%25%20%C3%A4.pdf');
    expect(assetUrl('/home/u/p/img/a #1.png')).toBe('asset://localhost/%2Fhome%2Fu%2Fp%2Fimg%2Fa%20%231.png');
  });
});
