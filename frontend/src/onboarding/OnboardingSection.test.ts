import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { fileNode } from '../app/testing/tree';
import { activeTab } from '../app/tabs/tabStore';
import { settingsSchema } from '../settings/schema';
import { SETTINGS_SECTIONS } from '../root/settingsSections';
import { getPreferences } from '../settings/preferences';
import { fileTreeStore } from '../workspace/fileTree';
import { onboardingStore } from './onboardingStore';

/** The section as the settings panel hosts it, over a user who finished the onboarding. */
async function showSection(): Promise<void> {
  fakeHost.handle('get_preferences', defaultPreferences());
  fakeHost.handle('save_preferences', null);
  await getPreferences();
  fakeHost.handle('list_files_tree', [fileNode('notes.md')]);
  await fileTreeStore.initialize();
  onboardingStore.initialize({
    termsAccepted: true,
    tourVersion: '1',
    tourCompleted: true,
    walkthroughCompleted: true,
    walkthroughStep: null,
    mcpConnected: false,
  });
  const section = settingsSchema.sections.find((each) => each.id === 'onboarding')!;
  const Section = SETTINGS_SECTIONS[section.customComponent!]!;
  render(Section, { section, preferences: {}, collapsed: false, onToggle: () => {}, onSettingChange: () => {} });
  expect(screen.getByText('Replay the guided tour introducing the Tuvek interface.')).toBeTruthy();
  fakeHost.calls.length = 0;
}

const commands = () => fakeHost.names().filter((name) => !name.startsWith('plugin:'));

describe('OnboardingSection', () => {
  it('"Restart Tour": the starter documents back, tree and graph refreshed (a failed rebuild does not stop it), the tour pending, the starter document open for good', async () => {
    await showSection();
    fakeHost.handle('restore_onboarding_files', 'Starter_Document.md');
    fakeHost.fail('rebuild_graph_index', 'No root path set');
    await fireEvent.click(screen.getByRole('button', { name: 'Restart Tour' }));
    await flushPromises();
    expect(commands()).toEqual(['restore_onboarding_files', 'list_files_tree', 'rebuild_graph_index', 'save_preferences']);
    expect(get(onboardingStore)).toMatchObject({ phase: 'inactive', tourPending: true });
    expect(get(activeTab)).toMatchObject({ id: 'file:Starter_Document.md', pinState: 'pinned' });
  });

  it.each([
    ['the command fails: logged, the tour pending all the same', 'fail'],
    ['no project open: nothing to open', null],
  ])('%s', async (_name, answer) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await showSection();
    if (answer === 'fail') fakeHost.fail('restore_onboarding_files', 'disk full');
    else fakeHost.handle('restore_onboarding_files', answer);
    fakeHost.handle('rebuild_graph_index', { files: {} });
    await fireEvent.click(screen.getByRole('button', { name: 'Restart Tour' }));
    await flushPromises();
    expect(get(onboardingStore).tourPending).toBe(true);
    expect(get(activeTab)).toBeNull();
    if (answer === 'fail') {
      expect(error).toHaveBeenCalledWith('Failed to restore onboarding files:', 'disk full');
      expect(commands()).toEqual(['restore_onboarding_files', 'save_preferences']);
    }
  });
});
