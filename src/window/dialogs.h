// The application's dialogs over the main window: information and error messages (also the
// presenter behind global::ShowInformation / ShowError) and the public-ID dialog. Every dialog
// is non-modal and deletes itself when closed, so no handler and no background task ever
// waits for the user.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "global/dialog.h"

class QWidget;
class QDialog;

namespace reelwick::window {

// Shows a message dialog over parent; returns it (already shown).
QDialog* ShowMessage(QWidget* parent, global::DialogKind kind, const QString& title,
                     const QString& text);

// The confirm dialog "固定公网ID" showing id in a disabled single-line field, with the buttons
// "复制" (puts current_id() on the clipboard, then closes) and "关闭". 320 x 100 units.
QDialog* ShowPublicId(QWidget* parent, const QString& id,
                      const std::function<std::string()>& current_id);

}  // namespace reelwick::window
