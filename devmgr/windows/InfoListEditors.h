// The information list's companions: its header, which keeps the arrow
// cursor over column dividers and ignores double clicks (the columns are
// still dragged wider or narrower), and its in-place edit, which stays
// where the list last placed it.
#pragma once

#include <QHeaderView>
#include <QLineEdit>

class SubHeader : public QHeaderView {
 public:
  explicit SubHeader(QWidget* parent);
  // The width section `section` needs to show its title whole.
  int TitleWidth(int section) const { return sectionSizeFromContents(section).width(); }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class SubEdit : public QLineEdit {
 public:
  explicit SubEdit(QWidget* parent) : QLineEdit(parent) {}
  void Place(const QRect& area);

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void KeepPlace();

  QRect stored_;
};
