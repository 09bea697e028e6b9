// The transcoding settings window: what building it does to the settings for each starting
// state, the enabled controls, and the changes a user makes.
#include "window/settings_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "global/settings.h"

using namespace reelwick;
using window::SettingsWindow;

namespace {

// Preset, CRF, b:a and resolution, in select order.
using Fields = QStringList;

void SetFields(global::Param_ffmpeg& p, const Fields& values) {
  p.Preset.Set(values[0].toStdString());
  p.CRF.Set(values[1].toStdString());
  p.AudioBitrate.Set(values[2].toStdString());
  p.Resolution.Set(values[3].toStdString());
}

Fields GetFields(const global::Param_ffmpeg& p) {
  return {QString::fromStdString(p.Preset.Get()), QString::fromStdString(p.CRF.Get()),
          QString::fromStdString(p.AudioBitrate.Get()), QString::fromStdString(p.Resolution.Get())};
}

// What each select shows: its current option, or "(placeholder)" when none is selected.
Fields Shown(SettingsWindow& w) {
  Fields shown;
  for (int i = 0; i < 4; ++i) {
    QComboBox* select = w.select(i);
    shown << (select->currentIndex() < 0 ? "(" + select->placeholderText() + ")"
                                         : select->currentText());
  }
  return shown;
}

// Enabled state as a compact text: radios, preset, crf, b:a, 分辨率, 加密 ("1" = enabled).
QString Enabled(SettingsWindow& w) {
  QString state;
  bool radios = true;
  for (auto* button : w.groups()->buttons()) radios = radios && button->isEnabled();
  state += radios ? '1' : '0';
  for (int i = 0; i < 4; ++i) state += w.select(i)->isEnabled() ? '1' : '0';
  state += w.encrypt()->isEnabled() ? '1' : '0';
  return state;
}

QAbstractButton* Group(SettingsWindow& w, const QString& name) {
  for (auto* button : w.groups()->buttons()) {
    if (button->text() == name) return button;
  }
  return nullptr;
}

}  // namespace

class SettingsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void opening_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<Fields>("before");
    QTest::addColumn<Fields>("after");
    QTest::addColumn<Fields>("shown");
    QTest::addColumn<QString>("enabled");
    QTest::newRow("标准 overrides crf 28") << "标准" << false << Fields{"slow", "28", "64k", "720p"}
                                           << Fields{"veryfast", "23", "128k", "720p"}
                                           << Fields{"veryfast", "23", "128k", "720p"} << "100011";
    QTest::newRow("自定义 keeps an unoffered crf 27")
        << "自定义" << false << Fields{"slow", "27", "192k", "1440p"}
        << Fields{"slow", "27", "192k", "1440p"} << Fields{"slow", "(27)", "192k", "1440p"}
        << "111111";
    QTest::newRow("empty fields take the defaults")
        << "自定义" << false << Fields{"", "", "", ""} << Fields{"veryfast", "23", "128k", "1080p"}
        << Fields{"veryfast", "23", "128k", "1080p"} << "111111";
    QTest::newRow("copy mode disables groups and selects")
        << "高压缩" << true << Fields{"fast", "18", "256k", "2160p"}
        << Fields{"veryslow", "40", "64k", "2160p"} << Fields{"veryslow", "40", "64k", "2160p"}
        << "000001";
    QTest::newRow("unknown group changes nothing")
        << "极速" << false << Fields{"fast", "20", "64k", "4320p"}
        << Fields{"fast", "20", "64k", "4320p"} << Fields{"fast", "20", "64k", "(4320p)"}
        << "111111";
  }
  void opening() {
    global::Param_ffmpeg settings;  // this test's own, in place of the program's
    QFETCH(QString, group);
    QFETCH(bool, copy);
    QFETCH(Fields, before);
    QFETCH(Fields, after);
    QFETCH(Fields, shown);
    QFETCH(QString, enabled);
    settings.Group.Set(group.toStdString());
    settings.Copy = copy;
    settings.Encrypt = true;
    SetFields(settings, before);
    QPushButton opener;
    window::setting_ffmpeg_show(settings, &opener);
    SettingsWindow* w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = dynamic_cast<SettingsWindow*>(top)) w = found;
    }
    QVERIFY(w);
    QVERIFY(!opener.isEnabled());
    QCOMPARE(w->windowTitle(), QString("视频转码参数设置 - Reelwick"));
    QCOMPARE(GetFields(settings), after);
    QCOMPARE(Shown(*w), shown);
    QCOMPARE(Enabled(*w), enabled);
    QCOMPARE(w->copy()->isChecked(), copy);
    QVERIFY(w->encrypt()->isChecked());
    QCOMPARE(QString::fromStdString(settings.Group.Get()), group);
    w->close();  // deletes itself and gives the opener back
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(opener.isEnabled());
  }

  void copyOnAndOffWithAFixedGroupKeepsItsSelectsDisabled() {
    global::Param_ffmpeg settings;  // this test's own, in place of the program's
    settings.Group.Set("高质量");
    settings.Copy = false;
    SettingsWindow w(settings, nullptr);
    w.copy()->click();
    QVERIFY(settings.Copy);
    QCOMPARE(Enabled(w), QString("000001"));
    w.copy()->click();
    QVERIFY(!settings.Copy);
    QCOMPARE(Enabled(w), QString("100011"));
    QCOMPARE(GetFields(settings).mid(0, 3), Fields({"veryfast", "20", "128k"}));
  }

  void switchingToCustomKeepsTheValuesAndMakesThemEditable() {
    global::Param_ffmpeg settings;  // this test's own, in place of the program's
    settings.Group.Set("高压缩");
    settings.Copy = false;
    SettingsWindow w(settings, nullptr);
    Group(w, "自定义")->click();
    QCOMPARE(QString::fromStdString(settings.Group.Get()), QString("自定义"));
    QCOMPARE(Shown(w).mid(0, 3), Fields({"veryslow", "40", "64k"}));
    QCOMPARE(Enabled(w), QString("111111"));
    w.select(SettingsWindow::kCrf)->setCurrentIndex(w.select(SettingsWindow::kCrf)->findText("18"));
    QCOMPARE(QString::fromStdString(settings.CRF.Get()), QString("18"));
    Group(w, "标准")->click();
    QCOMPARE(GetFields(settings).mid(0, 3), Fields({"veryfast", "23", "128k"}));
    w.encrypt()->click();
    QCOMPARE(settings.Encrypt.load(), w.encrypt()->isChecked());
  }

  void everyControlHasAnAccessibleName() {
    global::Param_ffmpeg settings;  // this test's own, in place of the program's
    SettingsWindow w(settings, nullptr);
    QStringList names;
    for (auto* button : w.findChildren<QAbstractButton*>()) names << button->accessibleName();
    for (auto* select : w.findChildren<QComboBox*>()) names << select->accessibleName();
    QCOMPARE(names, QStringList({"高压缩", "标准", "高质量", "自定义", "Copy模式", "加密", "preset",
                                 "crf", "b:a", "分辨率"}));
  }
};

QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
