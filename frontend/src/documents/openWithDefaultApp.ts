import { invoke } from '../app/host';
import { toasts } from '../app/toasts';
import { errorMessage } from '../app/errors/report';

/** Hands a project file to the desktop's default application; a failure is logged and shown. */
export async function openWithDefaultApp(path: string): Promise<void> {
  try {
    await invoke('open_with_default_app', { path });
  } catch (error) {
    console.error('Failed to open with default app:', error);
    toasts.show({ title: 'Could not open the file', subtitle: errorMessage(error), type: 'error' });
  }
}
