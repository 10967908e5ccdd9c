import './app/styles/fonts.css';
import './app/styles/tokens.css';
import './app/styles/base.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { mountOrShowFailure } from './app/mountFailure';
import { installGlobalHandlers } from './app/errors/reporter';

installGlobalHandlers();
mountOrShowFailure((target) => mount(App, { target }));
