#include "window/settings_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <string_view>

#include "window/main_window.h"

namespace reelwick::window {

namespace {

// The select indices name the settings' own list of text choices.
static_assert(global::kTextChoices[SettingsWindow::kPreset].live == &global::Param_ffmpeg::Preset);
static_assert(global::kTextChoices[SettingsWindow::kCrf].live == &global::Param_ffmpeg::CRF);
static_assert(global::kTextChoices[SettingsWindow::kAudioBitrate].live ==
              &global::Param_ffmpeg::AudioBitrate);
static_assert(global::kTextChoices[SettingsWindow::kResolution].live ==
              &global::Param_ffmpeg::Resolution);

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Whether name is the custom group, which leaves preset, crf and b:a to the user.
bool IsCustomGroup(const std::string& name) {
  for (const auto& group : global::kQualityGroups) {
    if (group.name == name) return group.custom();
  }
  return false;
}

// Selects the option whose text is value; true when there is one.
bool SelectText(QComboBox* select, const QString& value) {
  int index = select->findText(value, Qt::MatchExactly);
  if (index < 0) return false;
  select->setCurrentIndex(index);
  return true;
}

}  // namespace

SettingsWindow::SettingsWindow(global::Param_ffmpeg& settings, QPushButton* opener)
    : settings_(settings), opener_(opener) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Q("视频转码参数设置 - ") + Q(kCredit));
  setAccessibleName(Q("视频转码参数设置"));
  resize(600, 100);
  BuildGroups();
  BuildSelects();
  LayOut();
  // Selecting the group runs its handler: a fixed group overwrites preset, crf and b:a.
  for (QAbstractButton* button : groups_->buttons()) {
    if (button->text().toStdString() == settings_.Group.Get()) button->setChecked(true);
  }
  copy_->setChecked(settings_.Copy.load());
  encrypt_->setChecked(settings_.Encrypt.load());
}

SettingsWindow::~SettingsWindow() {
  if (opener_) opener_->setEnabled(true);
}

void SettingsWindow::BuildGroups() {
  groups_ = new QButtonGroup(this);
  groups_->setExclusive(true);
  for (const auto& group : global::kQualityGroups) {
    auto* button = new QRadioButton(Q(group.name), this);
    button->setAccessibleName(Q(group.name));
    groups_->addButton(button);
  }
  connect(groups_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* button, bool on) {
    if (on) OnGroupChosen(button->text());
  });
  copy_ = new QCheckBox(Q("Copy模式"), this);
  copy_->setAccessibleName(Q("Copy模式"));
  connect(copy_, &QCheckBox::toggled, this, &SettingsWindow::OnCopyChanged);
  encrypt_ = new QCheckBox(Q("加密"), this);
  encrypt_->setAccessibleName(Q("加密"));
  connect(encrypt_, &QCheckBox::toggled, this, [this](bool on) { settings_.Encrypt = on; });
}

void SettingsWindow::BuildSelects() {
  for (std::size_t i = 0; i < global::kTextChoices.size(); ++i) {
    const global::TextChoice& choice = global::kTextChoices[i];
    ObservableText& field = settings_.*choice.live;
    auto* select = new QComboBox(this);
    select->setAccessibleName(Q(choice.label));
    for (std::string_view option : choice.offered) select->addItem(Q(option));
    select->setCurrentIndex(-1);
    connect(select, &QComboBox::currentIndexChanged, this, [select, &field](int index) {
      if (index >= 0) field.Set(select->itemText(index).toStdString());
    });
    QString value = QString::fromStdString(field.Get());
    if (value.isEmpty()) value = QString::fromStdString(global::FfmpegSettings{}.*choice.value);
    // A value the select does not offer stays in the field and shows as the placeholder.
    select->setPlaceholderText(value);
    SelectText(select, value);
    selects_[i] = select;
  }
}

void SettingsWindow::LayOut() {
  auto* first = new QHBoxLayout;
  first->addStretch();
  for (QAbstractButton* button : groups_->buttons()) first->addWidget(button);
  first->addWidget(copy_);
  first->addWidget(encrypt_);
  first->addStretch();

  auto* second = new QHBoxLayout;
  second->addStretch();
  for (std::size_t i = 0; i < global::kTextChoices.size(); ++i) {
    auto* pair = new QHBoxLayout;
    auto* label = new QLabel(Q(global::kTextChoices[i].label), this);
    label->setBuddy(selects_[i]);
    pair->addWidget(label);
    pair->addWidget(selects_[i]);
    second->addLayout(pair);
  }
  second->addStretch();

  auto* rows = new QVBoxLayout(this);
  rows->addLayout(first);
  rows->addLayout(second);
}

void SettingsWindow::OnGroupChosen(const QString& group) {
  for (const auto& values : global::kQualityGroups) {
    if (group != Q(values.name)) continue;
    if (values.custom()) {
      EnableGroupSelects(true);
    } else {
      settings_.Preset.Set(std::string(values.preset));
      settings_.CRF.Set(std::string(values.crf));
      settings_.AudioBitrate.Set(std::string(values.audio_bitrate));
      SelectText(selects_[kPreset], Q(values.preset));
      SelectText(selects_[kCrf], Q(values.crf));
      SelectText(selects_[kAudioBitrate], Q(values.audio_bitrate));
      EnableGroupSelects(false);
    }
    settings_.Group.Set(std::string(values.name));
  }
}

void SettingsWindow::OnCopyChanged(bool on) {
  settings_.Copy = on;
  for (QAbstractButton* button : groups_->buttons()) button->setEnabled(!on);
  if (on) {
    for (QComboBox* select : selects_) select->setEnabled(false);
    return;
  }
  EnableGroupSelects(IsCustomGroup(settings_.Group.Get()));
  selects_[kResolution]->setEnabled(true);
}

void SettingsWindow::EnableGroupSelects(bool enabled) {
  selects_[kPreset]->setEnabled(enabled);
  selects_[kCrf]->setEnabled(enabled);
  selects_[kAudioBitrate]->setEnabled(enabled);
}

void setting_ffmpeg_show(global::Param_ffmpeg& settings, QPushButton* opener) {
  if (opener) opener->setEnabled(false);
  auto* window = new SettingsWindow(settings, opener);
  window->show();
}

}  // namespace reelwick::window
