// Thumbnails over the seek bar from a title's seek previews: a WebVTT index whose cues name
// a region of one sprite ("sprite.jpg#xywh=x,y,w,h"). A title without the index shows none.
const CUE = /(\d+):(\d\d):(\d\d)\.(\d{3}) --> (\d+):(\d\d):(\d\d)\.(\d{3})\s*\n([^#\s]+)#xywh=(\d+),(\d+),(\d+),(\d+)/g;

function seconds(h, m, s, ms) {
  return Number(h) * 3600 + Number(m) * 60 + Number(s) + Number(ms) / 1000;
}

export function parsePreviewIndex(text, base) {
  const cues = [];
  for (const match of text.matchAll(CUE)) {
    const [, h1, m1, s1, ms1, h2, m2, s2, ms2, file, x, y, w, h] = match;
    cues.push({
      start: seconds(h1, m1, s1, ms1),
      end: seconds(h2, m2, s2, ms2),
      url: new URL(file, base).href,
      x: Number(x),
      y: Number(y),
      w: Number(w),
      h: Number(h),
    });
  }
  return cues;
}

function showOver(player, cues, thumb, event) {
  const bar = player.controlBar.progressControl.seekBar.el();
  const rect = bar.getBoundingClientRect();
  const fraction = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
  const time = fraction * (player.duration() || 0);
  const cue = cues.find((c) => time >= c.start && time < c.end) || cues[cues.length - 1];
  const left = Math.min(rect.width - cue.w, Math.max(0, fraction * rect.width - cue.w / 2));
  Object.assign(thumb.style, {
    display: 'block',
    left: `${left}px`,
    width: `${cue.w}px`,
    height: `${cue.h}px`,
    backgroundImage: `url("${cue.url}")`,
    backgroundPosition: `-${cue.x}px -${cue.y}px`,
  });
}

export function addSeekPreviews(player, indexUrl) {
  const control = player.controlBar && player.controlBar.progressControl;
  if (!control || !window.fetch) return;
  fetch(indexUrl)
    .then((res) => (res.ok ? res.text() : ''))
    .then((text) => {
      const cues = parsePreviewIndex(text, indexUrl);
      if (!cues.length) return;
      const thumb = document.createElement('div');
      thumb.className = 'vjs-seek-preview';
      Object.assign(thumb.style, {
        position: 'absolute',
        bottom: '100%',
        display: 'none',
        pointerEvents: 'none',
        border: '1px solid #fff',
        backgroundRepeat: 'no-repeat',
        zIndex: '2',
      });
      control.el().appendChild(thumb);
      control.on('mousemove', (event) => showOver(player, cues, thumb, event));
      control.on('mouseleave', () => {
        thumb.style.display = 'none';
      });
    })
    .catch(() => {});
}
