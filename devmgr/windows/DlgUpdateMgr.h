// "Firmware Update Manager": the start-up entries of the Run key whose
// names hold "Device Manager", one check box each ("Enable these firmware
// updates on startup"); Enable All and Disable All tick or untick them all,
// OK writes every entry back, Cancel writes nothing. A key that cannot be
// opened is told in a message box and the dialog goes no further.
#pragma once

#include <QDialog>

#include "devmgr/settings/RunEntryList.h"

class QPushButton;
class QTableWidget;
class UserInterface;

class DlgUpdateMgr : public QDialog {
 public:
  explicit DlgUpdateMgr(UserInterface& ui, QWidget* parent = nullptr, const char* keyPath = kRunKeyPath);

  // The dialog run modally: Accepted once OK saved the entries, else Rejected.
  int Run();

  RunEntryList& Entries() { return entries_; }
  QTableWidget* List() const { return list_; }

 protected:
  void accept() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fill();
  void SetAll(bool enabled);

  UserInterface& ui_;
  RunEntryList entries_;
  QTableWidget* list_;
};
