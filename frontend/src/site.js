// Address and browser-storage rules of the player page, kept free of Vue so that they read
// as plain functions.

// The site's base path: "/" normally; under the gateway's public address
// "/node/<id>/..." it is "/node/<id>/".
export function basePath(pathname) {
  if (!pathname.startsWith('/node/')) return '/';
  const rest = pathname.slice('/node/'.length);
  const slash = rest.indexOf('/');
  if (slash < 0) return '/';
  return '/node/' + rest.slice(0, slash + 1);
}

// A site path ("/hls/...") moved under the base path: its leading slashes become the base.
export function rebase(path, base) {
  return base + String(path).replace(/^\/+/, '');
}

// Reads a JSON value from local storage; undefined when absent or unreadable.
export function readStored(key) {
  const raw = window.localStorage.getItem(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export const HISTORY_SIZE = 5;

// The play history with entry first: older entries of the same title are dropped and the
// list keeps the HISTORY_SIZE most recent.
export function pushHistory(history, entry) {
  const list = Array.isArray(history) ? history : [];
  const others = list.filter((item) => item && item.title !== entry.title);
  return [entry, ...others].slice(0, HISTORY_SIZE);
}

// Build-time site settings (empty unless the build was configured with them; outside a
// Vite build there are none).
const env = import.meta.env || {};
export const analytics = {
  host: env.VITE_ANALYTICS_HOST || '',
  site: env.VITE_ANALYTICS_SITE || '',
};
export const makerUrl = env.VITE_MAKER_URL || '';
