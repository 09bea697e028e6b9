// The player module loaded by every title's player page (vidorra.html). The player comes
// first: the streaming engine, the video element in a plain frame laid out as the page will
// be (frame.js) and the resume position. The rest of the page (app bar, drawer with its
// suggestions, menu links, theme button, message bar: Vue and Vuetify) is a chunk of its own,
// loaded once the first frame is shown, which takes the frame's place and the playing video
// with it.
// First, so that it runs before anything else here: the player's first requests start early.
import '/z/js/vidorra-early.js';
import { addSkipButtons, createPlayer } from './player.js';
import { buildFrame, videoElement } from './frame.js';
import { pushHistory, readStored } from './site.js';

// The longest the rest of the page waits for the first frame when the visitor does nothing
// meanwhile: on a slow link its chunk would share the link with the first segment.
const CHROME_WAIT_MS = 8000;
// The visitor's first use of the page: the rest of the page loads at once.
const USE_EVENTS = ['pointerdown', 'touchstart', 'keydown', 'wheel'];

// Runs fn once: when the player's first frame has been shown, at its error, at the
// visitor's first use of the page, or after CHROME_WAIT_MS. Returns a function that cancels
// it.
function afterFirstFrame(player, video, fn) {
  let done = false;
  let timer = 0;
  const stop = () => {
    done = true;
    window.clearTimeout(timer);
    player.off('error', run);
    player.off('loadeddata', shown);
    for (const name of USE_EVENTS) window.removeEventListener(name, run, true);
  };
  function run() {
    if (done) return;
    stop();
    fn();
  }
  // The frame is on screen at the video's first frame callback; without that callback, a
  // rendering frame after "loadeddata".
  function shown() {
    window.requestAnimationFrame(() => window.setTimeout(run));
  }
  timer = window.setTimeout(run, CHROME_WAIT_MS);
  player.on('error', run);
  for (const name of USE_EVENTS) window.addEventListener(name, run, { capture: true, passive: true });
  if (typeof video.requestVideoFrameCallback === 'function') video.requestVideoFrameCallback(() => run());
  else player.on('loadeddata', shown);
  return stop;
}

// The history entry of this page goes first in the stored history; returns the new list.
function updateHistory(title) {
  const path = window.location.pathname;
  const history = pushHistory(readStored('history'), { title, url: path, poster: path + 'vidorra.webp' });
  window.localStorage.setItem('history', JSON.stringify(history));
  return history;
}

function start() {
  const title = window.title;
  const dark = readStored('themeDark');
  const resume = window.localStorage.getItem(title);
  // The page's state of the player (nav.player), shared with the application once it loads.
  const state = {
    random: [],
    history: [],
    initdone: false,
    setcount: 0,
    tcode: resume !== null ? Number(resume) || 0 : 0,
  };
  const host = document.getElementById('app');
  const video = videoElement();
  const frame = buildFrame(host, { title, dark: typeof dark === 'boolean' ? dark : true, video });
  const player = createPlayer(video, { m3u8: window.m3u8, vtt: window.vtt, title }, state);
  // After the player, which only needs the stored position: the history is the page's own.
  state.history = updateHistory(title);

  let app = null;
  let cancel = () => {};
  const loadChrome = () => {
    if (!player.isDisposed()) addSkipButtons(player);
    import('./chrome.js')
      .then(({ mountChrome }) => {
        if (player.isDisposed()) return;
        app = mountChrome({ host, frame, player, state });
      })
      .catch((err) => console.error('the page around the player did not load', err));
  };
  // The video element is the playback technology's own once the player is ready.
  player.ready(() => {
    cancel = afterFirstFrame(player, player.tech(true).el(), loadChrome);
  });
  window.addEventListener('pagehide', (event) => {
    if (event.persisted) return;
    cancel();
    if (app) app.unmount();
    player.dispose();
  });
}

start();
