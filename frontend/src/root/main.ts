import '../app/styles/fonts.css';
import '../app/styles/tokens.css';
import '../app/styles/base.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { connectAreas } from './connect';
import { mountOrShowFailure } from '../app/mountFailure';
import { installGlobalHandlers } from '../app/errors/reporter';

installGlobalHandlers();
connectAreas();
mountOrShowFailure((target) => mount(App, { target }));
