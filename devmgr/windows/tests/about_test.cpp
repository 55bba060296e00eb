// The About box: the version and the legal notice come from the running
// program's version record (this test program's, made by its build).
#include <QLabel>
#include <QtTest>

#include "devmgr/windows/AboutDlg.h"
#include "devmgr/windows/tests/window_test_support.h"

class AboutTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void showsTheVersionAndLegalNoticeOfTheProgramsVersionRecord() {
    CAboutDlg about;
    about.show();
    QCOMPARE(about.windowTitle(), QString("About Marvanti Brenk Device Manager"));
    QCOMPARE(about.findChild<QLabel*>("text1028")->text(), QString("Version: 7.3.5.11"));
    QCOMPARE(about.findChild<QLabel*>("text1029")->text(), QString("Copyright (C) Marvanti Brenk 2031"));
    QVERIFY(!about.findChild<QLabel*>("icon128")->pixmap().isNull());
  }

  void aFileWithoutVersionRecordLeavesTheTextsEmpty() {
    CAboutDlg about(nullptr, "/nonexistent/Varnis.exe");
    QCOMPARE(about.VersionText(), QString("Version: "));
    QCOMPARE(about.LegalText(), QString());
  }
};

WINDOW_TEST_CLASS(AboutTest, "About")
#include "about_test.moc"
