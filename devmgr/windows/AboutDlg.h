// The About box of the main dialog: the program's icon, "Version: <product
// version>" and the legal notice, both from the program file's version record.
#pragma once

#include <QDialog>
#include <string>

class QLabel;

class CAboutDlg : public QDialog {
 public:
  // `programFile`: the file whose version record is shown (the running program when empty).
  explicit CAboutDlg(QWidget* parent = nullptr, const std::string& programFile = {});

  QString VersionText() const;
  QString LegalText() const;

 private:
  QLabel* version_;
  QLabel* legal_;
};
