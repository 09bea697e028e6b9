// Served as it is, as /z/js/vidorra-early.js: starts the first requests of the player (the
// playlist, then the key and the first segment it names) while the page's styles and the
// player module still load. The player page loads it early, from its head (the playlist's
// address in the data-playlist attribute); the player module imports it too, so that pages
// written before it had that element (which name the playlist only in window.m3u8) still
// start early. Loaded by both, it runs once.
//
// The segment and the key are preloaded (link rel=preload, as=fetch): the browser hands
// those answers to the player's own requests instead of asking again. The page preloads the
// playlist itself the same way, so the fetch below starts from an answer already on its way. Safari plays HLS
// natively, without such requests, so nothing is fetched ahead there.
(function start() {
  const holder = document.querySelector('script[data-playlist]');
  const playlist = holder ? holder.getAttribute('data-playlist') : window.m3u8;
  if (!playlist || !window.fetch || !window.MediaSource) return;
  const agent = navigator.userAgent;
  if (/Safari/.test(agent) && !/Chrome|CriOS|Chromium|Android|Edg/.test(agent)) return;

  const base = new URL(playlist, window.location.href);
  const preload = (uri) => {
    const link = document.createElement('link');
    link.rel = 'preload';
    link.as = 'fetch';
    link.crossOrigin = 'anonymous';
    link.fetchPriority = 'high';
    link.href = new URL(uri, base).href;
    document.head.appendChild(link);
  };
  fetch(base.href)
    .then((res) => (res.ok ? res.text() : ''))
    .then((text) => {
      // A byte range is asked for with a Range header, which a preload does not match; of a
      // master playlist the player picks the rendition itself, which may not be the first.
      if (text.includes('#EXT-X-BYTERANGE') || text.includes('#EXT-X-STREAM-INF')) return;
      for (const raw of text.split(/\r?\n/)) {
        const line = raw.trim();
        const key = /^#EXT-X-KEY:.*URI="([^"]+)"/.exec(line);
        if (key) preload(key[1]);
        if (line && !line.startsWith('#')) {
          preload(line);
          return;
        }
      }
    })
    .catch(() => {});
})();
