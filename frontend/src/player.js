// The Video.js player of a title: HLS through Video.js's own streaming engine (Safari keeps
// its native HLS), the subtitle track "中文", keyboard keys and the resume position. A title of
// several renditions gets Video.js's own subtitle and audio menus from its master playlist,
// a quality menu over its video renditions, and thumbnails over the seek bar when it has
// seek previews.
import videojs from 'video.js';
import 'video.js/dist/video-js.css';
import { addQualityMenu } from './quality.js';
import { addSeekPreviews } from './previews.js';

const SKIP_SECONDS = 10;
const VOLUME_STEP = 0.1;
// The resume position is stored on every SAVE_EVERY-th "timeupdate", not on each one.
const SAVE_EVERY = 20;
const COUNTER_WRAP = 50000;
// A stored position is applied again at the first "canplaythrough" only beyond this.
const LATE_SEEK_AFTER = 10;

function hotkeys(event) {
  const player = this;
  switch (event.key) {
    case ' ':
      if (player.paused()) player.play();
      else player.pause();
      break;
    case 'ArrowLeft':
      player.currentTime(Math.max(0, player.currentTime() - SKIP_SECONDS));
      break;
    case 'ArrowRight':
      player.currentTime(player.currentTime() + SKIP_SECONDS);
      break;
    case 'ArrowUp':
      player.volume(Math.min(1, player.volume() + VOLUME_STEP));
      break;
    case 'ArrowDown':
      player.volume(Math.max(0, player.volume() - VOLUME_STEP));
      break;
    default:
      return;
  }
  event.preventDefault();
}

export function playerOptions(m3u8) {
  return {
    html5: {
      vhs: { overrideNative: !videojs.browser.IS_SAFARI },
      nativeAudioTracks: false,
      nativeVideoTracks: false,
      nativeTextTracks: false,
    },
    nativeControlsForTouch: true,
    playsinline: true,
    controls: true,
    autoplay: true,
    preload: 'auto',
    width: 460,
    height: 260,
    playbackRates: [0.5, 1, 1.2, 1.5, 2],
    // The skip buttons come with addSkipButtons, after the first frame.
    controlBar: { volumePanel: { inline: false } },
    userActions: { hotkeys },
    sources: [{ src: m3u8, type: 'application/x-mpegURL' }],
  };
}

// Shows the control bar's skip buttons (10 s back and forward), which the player is made
// without: their labels format the number for the page's language, and the browser's first
// such formatting loads its number-formatting data, tens of milliseconds of the main thread
// that the first frame need not wait for.
export function addSkipButtons(player) {
  const bar = player.getChild('ControlBar');
  if (!bar || player.isDisposed()) return;
  const options = player.options_.playerOptions || {};
  const playerOptions = {
    ...options,
    controlBar: { ...options.controlBar, skipButtons: { forward: SKIP_SECONDS, backward: SKIP_SECONDS } },
  };
  for (const name of ['SkipBackward', 'SkipForward']) {
    const hidden = bar.getChild(name);
    if (hidden) {
      bar.removeChild(hidden);
      hidden.dispose();
    }
  }
  const toggle = bar.getChild('PlayToggle');
  const at = toggle ? bar.children().indexOf(toggle) + 1 : 0;
  bar.addChild('SkipBackward', { playerOptions }, at);
  bar.addChild('SkipForward', { playerOptions }, at + 1);
}

// Creates the player on the element; state is the page's nav.player (tcode, setcount,
// initdone), title names the resume entry in local storage. Returns the player.
export function createPlayer(element, { m3u8, vtt, title }, state) {
  const player = videojs(element, playerOptions(m3u8));
  // Before the source loads, so that the streaming engine reports every rendition.
  addQualityMenu(player);
  player.ready(() => {
    addSeekPreviews(player, new URL('vidorra_previews.vtt', window.location.href).href);
    if (vtt) {
      player.addRemoteTextTrack(
        { src: vtt, kind: 'subtitles', srclang: 'zh-CN', label: '中文', mode: 'showing' },
        false,
      );
      if (player.textTrackSettings) {
        player.textTrackSettings.setValues({
          backgroundColor: '#000',
          backgroundOpacity: '0',
          edgeStyle: 'uniform',
        });
        player.textTrackSettings.updateDisplay();
      }
    }
    player.on('loadedmetadata', () => {
      // Seeking to where playback already stands (the start, with no stored position)
      // changes nothing but would make the browser decode the first frame twice.
      if (player.currentTime() !== state.tcode) player.currentTime(state.tcode);
    });
    player.one('canplaythrough', () => {
      if (state.tcode > LATE_SEEK_AFTER) player.currentTime(state.tcode);
      state.initdone = true;
    });
    player.on('timeupdate', () => {
      if (!state.initdone) return;
      state.setcount += 1;
      if (state.setcount % SAVE_EVERY !== 0) return;
      state.tcode = player.currentTime();
      if (state.setcount > COUNTER_WRAP) state.setcount = 0;
      window.localStorage.setItem(title, String(state.tcode));
    });
    // The title's one subtitle file is always shown: no button to switch it. The subtitle
    // renditions of a master playlist keep Video.js's own menu.
    const subsCaps = player.controlBar && player.controlBar.getChild('SubsCapsButton');
    if (subsCaps && vtt) player.controlBar.removeChild(subsCaps);
  });
  return player;
}
