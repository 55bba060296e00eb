// The firmware file chooser: an open-file dialog for ".cbf" and ".cbn" files
// with a "<No File>" button that ends it with no file at all.
#pragma once

#include <QFileDialog>
#include <string>

#include "devmgr/UserInterface.h"

class QPushButton;

class CFileDialogExt : public QFileDialog {
 public:
  // `current`: the file the dialog starts at (a Windows-style path, or empty).
  explicit CFileDialogExt(const std::string& current, QWidget* parent = nullptr);

  // Runs the dialog: a file (its Windows-style path in *path), "<No File>", or closed.
  FirmwareFileAnswer Choose(std::string* path);
  QPushButton* NoFileButton() const { return noFile_; }

  static constexpr const char* kFilter = "CBF Files (*.cbf)|*.cbf|CBN Files (*.cbn)|*.cbn||";

 private:
  QPushButton* noFile_;
  bool noFileChosen_ = false;
};
