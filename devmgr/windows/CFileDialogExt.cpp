/*
 * Sets up Qt's own (non-native) open dialog filtered by kFilter, with an added "<No File>" button
 * that rejects the dialog and sets noFileChosen_. Choose runs the dialog and turns its outcome
 * into one of three FirmwareFileAnswer values.
 */
#include "devmgr/windows/CFileDialogExt.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QPushButton>

#include "devmgr/windows/FileFilters.h"
#include "platform/win/machine/paths.h"

CFileDialogExt::CFileDialogExt(const std::string& current, QWidget* parent) : QFileDialog(parent) {
  // The button lives in the dialog's own layout, which only Qt's dialog has.
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::AnyFile);
  setNameFilters(QtNameFilters(kFilter));
  setOption(QFileDialog::ReadOnly, false);
  setSizeGripEnabled(true);
  // A non-empty path is converted to native form and split, so the dialog opens in the file's
  // folder with its name selected.
  if (!current.empty()) {
    const QFileInfo file(QString::fromStdString(plat::native_path(current)));
    setDirectory(file.absolutePath());
    selectFile(file.fileName());
  }
  noFile_ = new QPushButton("<No File>", this);
  noFile_->setObjectName("button1005");
  // The button goes on a new row spanning every column; when the layout is not a grid, the button
  // is not placed.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(noFile_, grid->rowCount(), 0, 1, -1);
  connect(noFile_, &QPushButton::clicked, this, [this] {
    noFileChosen_ = true;
    reject();
  });
}

FirmwareFileAnswer CFileDialogExt::Choose(std::string* path) {
  // Reset on each run so that an earlier "<No File>" is not reported again. A rejected dialog
  // without the flag gives kClosed, and *path is cleared in both cases where no file was chosen.
  noFileChosen_ = false;
  if (exec() == QDialog::Accepted && !selectedFiles().isEmpty()) {
    *path = plat::windows_path(selectedFiles().front().toStdString());
    return FirmwareFileAnswer::kChosen;
  }
  path->clear();
  return noFileChosen_ ? FirmwareFileAnswer::kNoFile : FirmwareFileAnswer::kClosed;
}
