/*
 * Shows a one-column list with a check box per name and hands back the ticks in row order through
 * Ticks; OK accepts and Cancel rejects, and the caller reads the ticks after exec() returns.
 */
#include "devmgr/windows/SubInfoListDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

SubInfoListDlg::SubInfoListDlg(const std::string& title, const std::vector<std::string>& names,
                               const std::vector<bool>& ticks, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QString::fromStdString(title));
  list_ = new QTableWidget(static_cast<int>(names.size()), 1, this);
  list_->setObjectName("list1007");
  list_->setHorizontalHeaderLabels({"Field"});
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  list_->verticalHeader()->hide();
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setShowGrid(true);
  // The text cannot be edited; the check boxes still toggle because each item is user-checkable.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto* item = new QTableWidgetItem(QString::fromStdString(names[i]));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // A ticks vector shorter than names leaves the remaining rows unticked; extra ticks are
    // ignored.
    item->setCheckState(i < ticks.size() && ticks[i] ? Qt::Checked : Qt::Unchecked);
    list_->setItem(static_cast<int>(i), 0, item);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addWidget(buttons);
}

std::vector<bool> SubInfoListDlg::Ticks() const {
  std::vector<bool> ticks;
  // One entry per row, in row order, so the result has the length of names even when ticks did
  // not.
  for (int row = 0; row < list_->rowCount(); ++row) ticks.push_back(list_->item(row, 0)->checkState() == Qt::Checked);
  return ticks;
}
