// The page's frame before the application is loaded: the main area as the application lays
// it out (the space of the app bar above it, the centred column with the title's heading and
// the card that holds the video), drawn with the same Vuetify classes from vidorra.css, so
// that the video sits where it will stay. The theme's colours are set on the element itself:
// Vuetify writes its theme variables only when the application starts.
const THEMES = {
  dark: { background: '#121212', color: 'rgba(255, 255, 255, 0.87)' },
  light: { background: '#ffffff', color: 'rgba(0, 0, 0, 0.87)' },
};
// The app bar's height (Vuetify's default), which the main area leaves free above it.
const APP_BAR_HEIGHT = 64;

function element(tag, className, children = []) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  for (const child of children) node.append(child);
  return node;
}

// The video element of the player, with the attributes the page has always given it.
export function videoElement() {
  const video = element('video', 'video-js vjs-default-skin vjs-big-play-centered vjs-fluid');
  video.id = 'rvk';
  video.crossOrigin = 'anonymous';
  for (const name of ['webkit-playsinline', 'playsinline', 'x5-playsinline']) video.setAttribute(name, '');
  video.setAttribute('x5-video-player-type', 'h5-page');
  return video;
}

// Builds the frame with the heading title, in the dark or light theme, holding video, inside
// host (the page's #app). Returns the frame's root element.
export function buildFrame(host, { title, dark, video }) {
  const side = () => element('div', 'v-col-lg-1 v-col-xxl-2 d-none d-lg-block');
  const heading = element('h1', 'text-center');
  heading.textContent = title;
  const card = element('div', 'v-card v-card--density-default v-card--variant-elevated', [video]);
  const centre = element('div', 'v-col-12 v-col-lg-10 v-col-xl-10 v-col-xxl-8', [heading, card]);
  const row = element('div', 'v-row', [side(), centre, side()]);
  const main = element('main', 'v-main', [element('div', 'v-container v-container--fluid', [row])]);
  main.style.setProperty('--v-layout-top', `${APP_BAR_HEIGHT}px`);
  for (const edge of ['left', 'right', 'bottom']) main.style.setProperty(`--v-layout-${edge}`, '0px');
  const root = element('div', 'v-application v-layout v-layout--full-height', [
    element('div', 'v-application__wrap', [main]),
  ]);
  Object.assign(root.style, dark ? THEMES.dark : THEMES.light);
  host.append(root);
  return root;
}

// Moves node to the end of parent's children keeping its state: atomically where the
// browser can; elsewhere a removal and insertion in one task, which does not pause a video
// either (a removed media element pauses only if it is still out of the document once the
// task is done).
export function moveInto(parent, node) {
  if (typeof parent.moveBefore === 'function' && parent.isConnected === node.isConnected) {
    parent.moveBefore(node, null);
  } else {
    parent.append(node);
  }
}
