/**
 * Web addresses that are settings of the build, read from the environment of
 * the front end's build (Vite's `VITE_` variables). Each is empty by default,
 * and an entry whose address is empty is not shown.
 */

/** The online documentation ("Help & Docs"): VITE_TUVEK_HELP_URL. */
export function helpDocsUrl(): string {
  return import.meta.env.VITE_TUVEK_HELP_URL ?? '';
}

/** The hosted feedback form ("Submit Bug/Feedback"): VITE_TUVEK_FEEDBACK_URL. */
export function feedbackUrl(): string {
  return import.meta.env.VITE_TUVEK_FEEDBACK_URL ?? '';
}

/** The maker's download page for a newer desktop program ("Download update"): VITE_TUVEK_DOWNLOAD_URL. */
export function downloadPageUrl(): string {
  return import.meta.env.VITE_TUVEK_DOWNLOAD_URL ?? '';
}

/** The assistant vendor's download page ("Download Claude Desktop"): VITE_TUVEK_ASSISTANT_DOWNLOAD_URL. */
export function assistantDownloadUrl(): string {
  return import.meta.env.VITE_TUVEK_ASSISTANT_DOWNLOAD_URL ?? '';
}

/** The maker's web site (no trailing slash): VITE_TUVEK_WEBSITE_URL. */
export function websiteUrl(): string {
  return (import.meta.env.VITE_TUVEK_WEBSITE_URL ?? '').replace(/\/+$/, '');
}

/** The release-notes page of the web site, or empty without a site. */
export function releaseNotesUrl(): string {
  const site = websiteUrl();
  return site ? `${site}/download#changelog` : '';
}
