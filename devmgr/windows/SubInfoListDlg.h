// The bit-mask chooser (dialog 131): one ticked or unticked row per value
// name under a single "Field" column, with OK and Cancel.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QTableWidget;

class SubInfoListDlg : public QDialog {
 public:
  SubInfoListDlg(const std::string& title, const std::vector<std::string>& names, const std::vector<bool>& ticks,
                 QWidget* parent = nullptr);

  // The rows' ticks as they stand.
  std::vector<bool> Ticks() const;
  QTableWidget* List() const { return list_; }

 private:
  QTableWidget* list_;
};
