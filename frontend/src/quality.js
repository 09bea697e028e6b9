// A quality menu in the control bar over the video renditions the streaming engine reports
// (through the quality-levels plugin that Video.js's streaming engine brings): "自动" leaves
// the choice to the engine's measured throughput, a height pins that rendition. Hidden while
// there is only one rendition.
import videojs from 'video.js';

const MenuButton = videojs.getComponent('MenuButton');
const MenuItem = videojs.getComponent('MenuItem');
const AUTO = 0;

class QualityItem extends MenuItem {
  constructor(player, options) {
    super(player, { ...options, selectable: true, multiSelectable: false });
  }

  handleClick() {
    this.options_.pick(this.options_.height);
  }
}

class QualityButton extends MenuButton {
  constructor(player, options) {
    super(player, options);
    this.chosen = AUTO;
    // Only "自动" and one height: nothing to choose.
    this.hideThreshold_ = 2;
    this.controlText('画质');
    const icon = this.menuButton_.el().querySelector('.vjs-icon-placeholder');
    if (icon) icon.classList.add('vjs-icon-cog');
  }

  buildCSSClass() {
    return `vjs-quality-button ${super.buildCSSClass()}`;
  }

  buildWrapperCSSClass() {
    return `vjs-quality-button ${super.buildWrapperCSSClass()}`;
  }

  heights() {
    const levels = this.player().qualityLevels();
    const heights = new Set();
    for (let i = 0; i < levels.length; i += 1) if (levels[i].height) heights.add(levels[i].height);
    return [...heights].sort((a, b) => b - a);
  }

  createItems() {
    const pick = (height) => this.pick(height);
    const items = [new QualityItem(this.player(), { label: '自动', height: AUTO, pick })];
    for (const height of this.heights()) {
      items.push(new QualityItem(this.player(), { label: `${height}p`, height, pick }));
    }
    for (const item of items) item.selected(item.options_.height === this.chosen);
    return items;
  }

  pick(height) {
    this.chosen = height;
    const levels = this.player().qualityLevels();
    for (let i = 0; i < levels.length; i += 1) {
      levels[i].enabled = height === AUTO || levels[i].height === height;
    }
    for (const item of this.items) item.selected(item.options_.height === height);
  }
}

videojs.registerComponent('QualityButton', QualityButton);

export function addQualityMenu(player) {
  const levels = player.qualityLevels();
  const bar = player.getChild('ControlBar');
  if (!bar) return;
  const fullscreen = bar.getChild('FullscreenToggle');
  const index = fullscreen ? bar.children().indexOf(fullscreen) : undefined;
  const button = bar.addChild('QualityButton', {}, index);
  levels.on('addqualitylevel', () => button.update());
  levels.on('removequalitylevel', () => button.update());
}
