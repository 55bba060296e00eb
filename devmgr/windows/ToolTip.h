// The information list's pop-up help: a bordered window beside a list item
// that shows a longer text while the cursor stays over the item, 50
// characters a line.
#pragma once

#include <QBasicTimer>
#include <QRect>
#include <QWidget>
#include <cstdint>

class ToolTip : public QWidget {
 public:
  // `flags`: draw-text flags of the text (bit 0, centring, is left out;
  // lines always break at words).
  ToolTip(QWidget* owner, std::uint32_t flags);

  // Shows `text` at `point` for as long as the cursor stays in `item`, both
  // in the owner's coordinates.
  void Show(const QString& text, const QPoint& point, const QRect& item);
  void Hide();
  const QString& Text() const { return text_; }
  // The item kept, in screen coordinates.
  const QRect& ItemRect() const { return item_; }

  static constexpr int kCharactersPerLine = 50;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int LineHeight() const;

  QWidget* owner_;
  std::uint32_t flags_;
  QString text_;
  QRect item_;
  QBasicTimer timer_;
};
