// The device pages' tool button, drawn by itself: an optional icon left of,
// above or right of its text (centred when there is no text), a "hot" look
// while the mouse is over it, raised and sunken edges, icon and text shifted
// while pressed, embossed text when disabled. A double click is a second press.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <array>

class Button : public QPushButton {
 public:
  // Colour pairs: 0 hot or pressed, 1 normal text, 2 normal background.
  enum Pair { kHotPair = 0, kTextPair = 1, kBackgroundPair = 2 };
  // Where the icon stands beside the text.
  enum IconAlignment { kIconLeft = 0, kIconAbove = 1, kIconRight = 2 };

  explicit Button(const QString& text = {}, QWidget* parent = nullptr);

  void SetColours(Pair pair, const QColor& background, const QColor& text);
  QColor Background(Pair pair) const { return backgrounds_[pair]; }
  QColor TextColour(Pair pair) const { return texts_[pair]; }
  // The icon drawn `width` by `height` pixels.
  void SetIcon(const QIcon& icon, int width, int height);
  void SetIconAlignment(IconAlignment alignment) { alignment_ = alignment; update(); }
  void SetMargins(int horizontal, int vertical);
  void SetPressedOffset(int x, int y) { pressedOffset_ = QPoint(x, y); }
  void SetTrackHover(bool on) { trackHover_ = on; }
  void SetPressedEdge(bool on) { pressedEdge_ = on; }
  void SetDefaultFrame(bool on) { defaultFrame_ = on; update(); }
  bool Hot() const { return hot_; }
  // Where the icon is drawn now (pressed offset included).
  QRect IconRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void SetHot(bool hot);
  QRect TextRect(const QRect& area) const;
  void PaintEdges(QPainter& painter, const QRect& area) const;
  void PaintText(QPainter& painter, const QRect& area) const;

  std::array<QColor, 3> backgrounds_;
  std::array<QColor, 3> texts_;
  IconAlignment alignment_ = kIconLeft;
  int horizontalMargin_ = 3;
  int verticalMargin_ = 3;
  QIcon icon_;
  QSize iconSize_;
  QPoint pressedOffset_{1, 1};
  bool hot_ = false;
  bool trackHover_ = true;
  bool defaultFrame_ = false;
  bool pressedEdge_ = true;
};
