/*
 * Shows a RunEntryList, opened under the local machine key keyPath with kRunEntryFilter, as a
 * one-column table with a check box on each row. Run stops with an error message box when the key
 * did not open; otherwise Fill copies each entry's command and enabled state into its row, and the
 * dialog runs modally. Enable All and Disable All change the entries themselves and refill the
 * table. accept copies each row's check back into its entry and saves. Row index and entry index
 * are the same throughout, so the table must be filled before it is read back.
 */
#include "devmgr/windows/DlgUpdateMgr.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "devmgr/UserInterface.h"
#include "devmgr/VarnisDlg.h"

namespace {

// Commands longer than 259 characters are shown cut to their first 259.
constexpr int kCommandShown = 259;
// The column is kept 4 pixels narrower than the list's viewport.
constexpr int kListSlack = 4;

}  // namespace

DlgUpdateMgr::DlgUpdateMgr(UserInterface& ui, QWidget* parent, const char* keyPath)
    : QDialog(parent),
      ui_(ui),
      entries_(plat::RegistryRoot::kLocalMachine, keyPath, kRunEntryFilter),
      list_(new QTableWidget(0, 1, this)) {
  setObjectName("dialog167");
  setWindowTitle("Firmware Update Manager");
  resize(520, 300);
  list_->setObjectName("list1046");
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->setHorizontalHeaderLabels({"Enable these firmware updates on startup"});
  list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
  auto* enableAll = new QPushButton("Enable All", this);
  enableAll->setObjectName("button1048");
  auto* disableAll = new QPushButton("Disable All", this);
  disableAll->setObjectName("button1049");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("buttonOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("buttonCancel");
  connect(enableAll, &QPushButton::clicked, this, [this] { SetAll(true); });
  connect(disableAll, &QPushButton::clicked, this, [this] { SetAll(false); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(enableAll);
  buttons->addWidget(disableAll);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
}

int DlgUpdateMgr::Run() {
  if (!entries_.IsOpen()) {
    ui_.MessageBox("Failed to access the registry. Verify that you have sufficient access rights.", kVarnisLabel,
                   kBoxOk | kBoxIconError);
    return QDialog::Rejected;
  }
  Fill();
  return exec();
}

void DlgUpdateMgr::Fill() {
  // Dropping to zero rows first discards the old items, so the refill starts from empty rows.
  list_->setRowCount(0);
  list_->setRowCount(static_cast<int>(entries_.Count()));
  for (std::size_t index = 0; index < entries_.Count(); ++index) {
    const RunEntry* entry = entries_.Get(index);
    auto* item = new QTableWidgetItem(QString::fromStdString(entry->GetCommand().substr(0, kCommandShown)));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(entry->IsEnabled() ? Qt::Checked : Qt::Unchecked);
    list_->setItem(static_cast<int>(index), 0, item);
  }
}

void DlgUpdateMgr::SetAll(bool enabled) {
  // Sets the entries and not the check boxes, so any ticks made by hand are replaced; nothing is
  // written until OK.
  for (std::size_t index = 0; index < entries_.Count(); ++index) entries_.Get(index)->SetEnabled(enabled);
  Fill();
}

void DlgUpdateMgr::accept() {
  for (std::size_t index = 0; index < entries_.Count(); ++index)
    entries_.Get(index)->SetEnabled(list_->item(static_cast<int>(index), 0)->checkState() == Qt::Checked);
  entries_.Save();
  QDialog::accept();
}

void DlgUpdateMgr::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Recomputed on each resize so the column follows the width; for example, a 500-pixel viewport
  // gives a 496-pixel column.
  list_->setColumnWidth(0, std::max(0, list_->viewport()->width() - kListSlack));
}
