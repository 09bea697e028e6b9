/*
 * Builds small dialogs on the heap, shows them and returns without waiting for an answer; what the
 * user chooses is handled by button signals. The returned pointer is good only until the dialog is
 * closed, so a caller that keeps it must watch for its destruction.
 */
#include "window/dialogs.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace reelwick::window {

QDialog* ShowMessage(QWidget* parent, global::DialogKind kind, const QString& title,
                     const QString& text) {
  auto icon = kind == global::DialogKind::kError ? QMessageBox::Critical : QMessageBox::Information;
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Set before show(), because Qt ignores a change of modality on a visible window.
  box->setWindowModality(Qt::NonModal);
  box->setAccessibleName(title);
  box->setAccessibleDescription(text);
  box->button(QMessageBox::Ok)->setAccessibleName(QStringLiteral("OK"));
  box->show();
  return box;
}

QDialog* ShowPublicId(QWidget* parent, const QString& id,
                      const std::function<std::string()>& current_id) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("固定公网ID"));
  dialog->setAccessibleName(QStringLiteral("固定公网ID"));

  auto* field = new QLineEdit(id, dialog);
  field->setReadOnly(true);
  field->setEnabled(false);  // shown, not editable; a long ID is cut at the field's width
  field->setCursorPosition(0);
  field->setAccessibleName(QStringLiteral("公网ID"));

  auto* buttons = new QDialogButtonBox(dialog);
  // Nothing is connected to the box's accepted and rejected signals, so a role does not close the
  // dialog; each click handler does that itself.
  QPushButton* copy = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::AcceptRole);
  QPushButton* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
  copy->setAccessibleName(QStringLiteral("复制"));
  close->setAccessibleName(QStringLiteral("关闭"));
  // current_id is copied into the handler and asked at the click, so the clipboard gets the ID of
  // that moment, which may differ from the one in the field.
  QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, current_id] {
    QGuiApplication::clipboard()->setText(QString::fromStdString(current_id()));
    dialog->close();
  });
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);

  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(field);
  layout->addWidget(buttons);
  dialog->resize(320, 100);
  dialog->show();
  return dialog;
}

}  // namespace reelwick::window
