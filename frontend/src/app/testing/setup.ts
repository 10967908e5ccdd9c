// Vitest setup: every test starts with a fresh fake host, empty local storage,
// and the page-wide stores of app/ back at their start.
import { afterEach, beforeEach } from 'vitest';
import { cleanup } from '@testing-library/svelte';
import { installFakeHost } from './fakeHost';
import { toasts } from '../toasts';
import { resetErrorReporter } from '../errors/reporter';
import { resetErrorReportCache } from '../errors/report';
import { tabStore } from '../tabs/tabStore';
import { navigationHistory } from '../tabs/navigationHistory';
import { themeSetting, systemPrefersDark } from '../theme';

// Tests in the node environment (no page) get nothing of this.
const page = typeof window !== 'undefined';

beforeEach(() => {
  if (!page) return;
  installFakeHost();
  localStorage.clear();
});

afterEach(() => {
  if (!page) return;
  cleanup();
  toasts.reset();
  resetErrorReporter();
  resetErrorReportCache();
  tabStore.reset();
  navigationHistory.reset();
  navigationHistory.setSuppressed(false);
  themeSetting.set('automatic');
  systemPrefersDark.set(true);
  document.documentElement.removeAttribute('data-theme');
});
