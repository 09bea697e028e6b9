// The transcoding settings window "视频转码参数设置": quality group, copy mode, encryption and
// the four selects preset / crf / b:a / 分辨率. Every change is written into the settings at
// once (no confirm button, nothing saved to disk); the conversion jobs read them when they
// start. Setting a control from the program runs its change handler exactly like a user's
// choice, and the building order relies on that: the selects first fill empty fields with
// their defaults, then the group overwrites the fixed groups' values, then copy mode disables
// what it disables.
//
// Enabled controls:
//   Copy   Group          radio buttons  preset, crf, b:a  分辨率   加密
//   on     any            off            off               off      on
//   off    自定义          on             on                on       on
//   off    a fixed group  on             off               on       on
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <string>

#include "global/settings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;

namespace reelwick::window {

class SettingsWindow : public QWidget {
 public:
  // Edits settings; opener (the main window's "转码设置") is enabled again when the window
  // is closed. The window deletes itself on close.
  SettingsWindow(global::Param_ffmpeg& settings, QPushButton* opener);
  ~SettingsWindow() override;

  QComboBox* select(int index) const { return selects_[static_cast<std::size_t>(index)]; }
  QButtonGroup* groups() const { return groups_; }
  QCheckBox* copy() const { return copy_; }
  QCheckBox* encrypt() const { return encrypt_; }

  // The select indices, in their order on screen.
  enum SelectIndex { kPreset = 0, kCrf = 1, kAudioBitrate = 2, kResolution = 3 };

 private:
  void BuildGroups();
  void BuildSelects();
  void LayOut();
  void OnGroupChosen(const QString& group);
  void OnCopyChanged(bool on);
  void EnableGroupSelects(bool enabled);

  global::Param_ffmpeg& settings_;
  QPointer<QPushButton> opener_;
  QButtonGroup* groups_ = nullptr;
  QCheckBox* copy_ = nullptr;
  QCheckBox* encrypt_ = nullptr;
  std::array<QComboBox*, global::kTextChoices.size()> selects_{};
};

// Builds and shows the settings window over settings for the main window's "转码设置" button,
// which it disables until the window is closed.
void setting_ffmpeg_show(global::Param_ffmpeg& settings, QPushButton* opener);

}  // namespace reelwick::window
