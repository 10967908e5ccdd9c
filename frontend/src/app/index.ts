export { invoke, invokeBytes, listen, shell } from './host';
export type { Commands, Events, UnlistenFn } from './host';
export { showMountFailureScreen, mountOrShowFailure } from './mountFailure';
