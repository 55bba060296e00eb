/*
 * Builds the start-up question dialog at fixed positions. The constructor adds the list's columns
 * first so the dialog's width can follow their total, then the labels and the three buttons, and
 * last the rows, which decide which buttons become enabled and visible. Each button ends the
 * dialog with its own id as the result of exec(), and closing or Escape gives the cancel id. With
 * hideButtons every button starts hidden and disabled, AddRows re-enables those the rows call for,
 * and CentreEnabledButtons then moves them into a centred row. Two one-pixel labels serve only as
 * anchors for the etched lines drawn in paintEvent.
 */
#include "devmgr/windows/StartupDlg.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <vector>

#include "devmgr/infolist/InfoList.h"
#include "devmgr/windows/InfoListView.h"

namespace {

constexpr const char* kTitle = "Marvanti Brenk Device Manager";
constexpr int kWidth = 760;
constexpr int kHeight = 390;
// Left and right margin of every child; the list, the title and the text lines all span width - 2
// * kEdge.
constexpr int kEdge = 15;
constexpr int kListTop = 84;
constexpr int kListHeight = 170;
constexpr int kButtonTop = 340;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 26;
constexpr int kLineEndFromRight = 10;
constexpr std::uint32_t kRowLineBelow = 1;

// Copies a fixed 256-byte field up to its first zero byte, or all 256 bytes when it has none, so a
// field without a terminator is never read past its end.
std::string Text(const char (&field)[256]) { return std::string(field, strnlen(field, sizeof field)); }

// An etched line from the marker's right edge to 10 pixels short of the
// client area's right edge, 2 pixels above the marker's bottom.
void EtchedLine(QPainter& painter, const QWidget& marker, int clientWidth) {
  const int y = marker.geometry().bottom() - 2;
  const QPalette& colours = marker.palette();
  painter.setPen(colours.color(QPalette::Dark));
  painter.drawLine(marker.geometry().right() + 1, y, clientWidth - kLineEndFromRight, y);
  // The dark line first, then a light line one pixel lower, which gives the etched look.
  painter.setPen(colours.color(QPalette::Light));
  painter.drawLine(marker.geometry().right() + 1, y + 1, clientWidth - kLineEndFromRight, y + 1);
}

}  // namespace

StartupDlg::StartupDlg(std::span<const STARTUP_DLG_INFO> rows, bool hideButtons, const std::string& version,
                       QWidget* parent)
    : QDialog(parent), model_(std::make_unique<InfoListModel>(kInfoListPlain)) {
  setObjectName("dialog141");
  setWindowTitle(kTitle);
  list_ = new InfoListView(*model_, this);
  list_->setObjectName("list1026");
  // The INI Configuration column appears only when at least one row has a non-zero
  // boardStatusWord; with no rows at all it is left out.
  const bool withIniColumn =
      std::any_of(rows.begin(), rows.end(), [](const STARTUP_DLG_INFO& row) { return row.boardStatusWord != 0; });
  AddColumns(withIniColumn);
  // The columns exist before this, so ListWidth can widen the dialog beyond 760 when their titles
  // need it; with the given widths the columns sum to 696 in both layouts, before slack and frame.
  const int width = std::max(kWidth, ListWidth() + 2 * kEdge);
  setFixedSize(width, kHeight);
  list_->setGeometry(kEdge, kListTop, width - 2 * kEdge, kListHeight);
  auto* title = new QLabel(kTitle, this);
  title->setObjectName("text1021");
  QFont big = title->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  title->setFont(big);
  title->setGeometry(kEdge, 10, width - 2 * kEdge, 28);
  auto* versionLine = new QLabel(QString("Version: %1").arg(QString::fromStdString(version)), this);
  versionLine->setObjectName("text1022");
  versionLine->setGeometry(kEdge, 40, width - 2 * kEdge, 18);
  headerMarker_ = new QLabel(this);
  headerMarker_->setObjectName("marker1018");
  // A one-pixel-wide marker placed only as an anchor for EtchedLine; it shows nothing itself.
  headerMarker_->setGeometry(kEdge, 62, 1, 12);
  listMarker_ = new QLabel(this);
  listMarker_->setObjectName("marker1020");
  listMarker_->setGeometry(kEdge, kListTop + kListHeight + 4, 1, 12);
  auto* automaticText = new QLabel("Select \" Automatic \" to update with the Default Configuration", this);
  automaticText->setObjectName("text1004");
  automaticText->setGeometry(kEdge, kListTop + kListHeight + 22, width - 2 * kEdge, 18);
  auto* manualText = new QLabel("Select \" Manual \" to update with a Specific Configuration", this);
  manualText->setObjectName("text1002");
  manualText->setGeometry(kEdge, kListTop + kListHeight + 42, width - 2 * kEdge, 18);
  // Buttons are right-aligned 110 pixels apart: at width 760 Automatic starts at 415, Manual at
  // 525 and Cancel at 635, so Cancel's right edge is 25 pixels from the dialog's edge.
  automatic_ = MakeButton("Automatic", kStartupAutomatic, width - 3 * (kButtonWidth + 10) - kEdge);
  manual_ = MakeButton("Manual", kStartupManual, width - 2 * (kButtonWidth + 10) - kEdge);
  cancel_ = MakeButton("Cancel", kStartupCancel, width - (kButtonWidth + 10) - kEdge);
  automatic_->setDefault(true);
  // With hideButtons all three start hidden and disabled; AddRows may turn them back on.
  for (QPushButton* button : {automatic_, manual_, cancel_}) {
    button->setEnabled(!hideButtons);
    button->setVisible(!hideButtons);
  }
  // Rows come after the buttons exist, since AddRows enables and shows them.
  AddRows(rows, withIniColumn);
  // Centring needs the enabled states AddRows has left.
  if (hideButtons) CentreEnabledButtons();
}

StartupDlg::~StartupDlg() = default;

QPushButton* StartupDlg::MakeButton(const char* text, int id, int left) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QString("button%1").arg(id));
  button->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
  // done(id) makes exec() return the button's id rather than Accepted or Rejected.
  connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
  return button;
}

// Each column at its width, or wider where its title needs it: "Serial
// Number" is wider than 90 pixels in many fonts, and "State" than 1.
void StartupDlg::AddColumn(const char* title, int width) {
  const int column = list_->InsertColumn(title, width);
  // A column whose title is wider than its given width takes the title's width instead.
  list_->SetColumnWidth(column, std::max(width, list_->TitleWidth(column)));
}

void StartupDlg::AddColumns(bool withIniColumn) {
  AddColumn("Device", 125);
  AddColumn("Serial Number", 90);
  AddColumn("Configuration", 255);
  if (withIniColumn) {
    AddColumn("INI Configuration", 105);
    AddColumn("Status", 120);
  } else {
    AddColumn("Status", 225);
  }
  AddColumn("State", 1);
}

// The list as wide as its columns: the last column takes what the others
// leave, which is then its title's width at least.
int StartupDlg::ListWidth() const {
  int columns = 0;
  for (int c = 0; c < list_->ColumnCount(); ++c) columns += list_->ColumnWidth(c);
  // Both frame edges count, and kLastColumnSlack is added on top of the columns' sum.
  return columns + InfoListView::kLastColumnSlack + 2 * list_->frameWidth();
}

// Each row in the list; a row that needs an update offers Automatic and
// Cancel, one with several configurations Manual. The information text goes
// into the last column ("State"), the sixth beside "INI Configuration".
void StartupDlg::AddRows(std::span<const STARTUP_DLG_INFO> rows, bool withIniColumn) {
  // The same row options go to every row.
  InfoRow plain{};
  plain.flags = kInfoRowNoEditor;
  plain.editable = 1;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const STARTUP_DLG_INFO& row = rows[index];
    const std::string name = Text(row.name), serial = Text(row.serial), configuration = Text(row.configuration),
                      state = Text(row.state), information = Text(row.information);
    const std::string ini = row.selectedIndexEqualsActive != 0 ? "Yes" : "Manual Override";
    // Entries not named here start as null, so without the INI column the sixth text stays null.
    std::array<const char*, kInfoListColumns> texts{name.c_str(), serial.c_str(), configuration.c_str()};
    // With the INI column, column four shows "Yes" when selectedIndexEqualsActive is non-zero and
    // "Manual Override" otherwise, and the state and information move one column to the right.
    texts[3] = withIniColumn ? ini.c_str() : state.c_str();
    texts[4] = withIniColumn ? state.c_str() : information.c_str();
    if (withIniColumn) texts[5] = information.c_str();
    // The row's index serves as both its first and its second number.
    model_->SetRow(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index), kRowLineBelow, plain, nullptr,
                   texts);
    // Buttons are only ever turned on here, so a single row that needs an update is enough,
    // whatever the other rows hold.
    if (row.updateRequiredFlags != 0) {
      automatic_->setEnabled(true);
      automatic_->setVisible(true);
      cancel_->setEnabled(true);
      cancel_->setVisible(true);
    }
    if (row.moreThanOneConfiguration != 0) {
      manual_->setEnabled(true);
      manual_->setVisible(true);
    }
  }
  // One refresh after all rows are set.
  list_->Refresh();
}

// The enabled buttons side by side at the Manual button's height, centred,
// each as wide as it and 24 pixels apart; Cancel alone when none is enabled.
void StartupDlg::CentreEnabledButtons() {
  std::vector<QPushButton*> enabled;
  for (QPushButton* button : {automatic_, manual_, cancel_})
    if (button->isEnabled()) enabled.push_back(button);
  // Cancel is brought back so the dialog can always be left with a button.
  if (enabled.empty()) {
    cancel_->setEnabled(true);
    cancel_->setVisible(true);
    enabled.push_back(cancel_);
  }
  const QRect manual = manual_->geometry();
  const int count = static_cast<int>(enabled.size());
  // Example: two enabled buttons 100 wide take 2 * 100 + 24 = 224 pixels; at width 760 the first
  // starts at 268 and the second at 392.
  const int total = count * manual.width() + (count - 1) * kButtonGap;
  int left = (width() - total) / 2;
  for (QPushButton* button : enabled) {
    // All take Manual's top and size, which MakeButton gave every button alike.
    button->setGeometry(left, manual.top(), manual.width(), manual.height());
    left += manual.width() + kButtonGap;
  }
}

void StartupDlg::paintEvent(QPaintEvent* event) {
  // Children and background first, then the two etched lines over them.
  QDialog::paintEvent(event);
  QPainter painter(this);
  EtchedLine(painter, *headerMarker_, width());
  EtchedLine(painter, *listMarker_, width());
}

void StartupDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Brought to the front and given focus each time it is shown.
  raise();
  activateWindow();
}

// Escape and closing the window end with kStartupCancel instead of QDialog::Rejected, so the
// caller sees the same result as from the Cancel button.
void StartupDlg::reject() { done(kStartupCancel); }
