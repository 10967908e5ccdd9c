/**
 * The onboarding's active tooltip step (7, 8, 9, or null while no tooltip is
 * shown), for views that must hold still during a step. It is the
 * onboarding store's own value, read-only here.
 */
export { activeTooltipStep } from '../onboarding/onboardingStore';
