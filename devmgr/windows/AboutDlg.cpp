#include "devmgr/windows/AboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>

#include "devmgr/report/SysInfo.h"
#include "platform/win/loader/library.h"

namespace {

constexpr int kIconSize = 32;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent, const std::string& programFile) : QDialog(parent) {
  setWindowTitle("About Marvanti Brenk Device Manager");
  // An empty programFile falls back to plat::module_file_name(nullptr), the running program's own
  // file.
  const std::string program = programFile.empty() ? plat::module_file_name(nullptr) : programFile;
  std::string version;
  std::string legal;
  // Both lookups read the same file; the version label below adds the "Version: " prefix in front
  // of whatever this lookup gives.
  SysInfo::GetVersionString(program.c_str(), "ProductVersion", &version);
  SysInfo::GetVersionString(program.c_str(), "LegalCopyright", &legal);

  auto* icon = new QLabel(this);
  icon->setObjectName("icon128");
  // When the application has no window icon, the style's standard computer icon is used; either
  // way it is drawn kIconSize (32) pixels square.
  const QIcon programIcon =
      QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : QApplication::windowIcon();
  icon->setPixmap(programIcon.pixmap(kIconSize, kIconSize));
  version_ = new QLabel(QString("Version: %1").arg(QString::fromStdString(version)), this);
  version_->setObjectName("text1028");
  legal_ = new QLabel(QString::fromStdString(legal), this);
  legal_->setObjectName("text1029");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QGridLayout(this);
  // The icon spans rows 0 and 1 of column 0, version and legal text stack in column 1, and the OK
  // button spans both rows of column 2.
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(version_, 0, 1);
  layout->addWidget(legal_, 1, 1);
  layout->addWidget(buttons, 0, 2, 2, 1, Qt::AlignTop);
}

QString CAboutDlg::VersionText() const { return version_->text(); }

QString CAboutDlg::LegalText() const { return legal_->text(); }
