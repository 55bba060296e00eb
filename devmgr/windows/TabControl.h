// The main dialog's page strip: up to 12 pages, one shown at a time, under a
// title strip that names the current page ("<title> Manager") and over a row
// of tabs along the bottom. Drawn by itself.
#pragma once

#include <QRect>
#include <QWidget>
#include <array>

class TabControl : public QWidget {
 public:
  static constexpr int kMaxPages = 12;

  explicit TabControl(QWidget* parent = nullptr);

  // Takes `page` as a child without its caption, placed in the page
  // rectangle and shown when it is the current one: 1, or 0 (the page left
  // alone) when 12 pages exist or there is no page.
  int AddPage(QWidget* page);
  void SelectPage(int index);
  int PageCount() const { return count_; }
  int CurrentPage() const { return current_; }
  QWidget* Page(int index) const { return index >= 0 && index < count_ ? pages_[index] : nullptr; }

  // Where the pages lie: inside the frame, below the title strip, above the tabs.
  QRect PageRect() const;
  // Tab `index`'s rectangle along the strip, and the strip's top.
  QRect TabRect(int index) const;
  int StripTop() const { return height() - kStripHeight; }
  int TabHeight() const;

  static constexpr int kStripHeight = 25;
  static constexpr int kTitleHeight = 26;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int CharacterHeight() const;
  int WholeTabWidth(int index) const;
  int TabWidth(int index) const;
  QString Title(int index) const;
  void PaintFrame(QPainter& painter);
  void PaintTab(QPainter& painter, int index);

  std::array<QWidget*, kMaxPages> pages_{};
  int count_ = 0;
  int current_ = 0;
};
