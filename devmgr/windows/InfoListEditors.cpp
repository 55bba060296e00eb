/*
 * Companion widgets for the information list: a header whose dividers still drag but never show a
 * resize cursor and ignore double clicks, and a line edit that snaps back to the last rectangle
 * given to Place whenever it is moved or resized.
 */
#include "devmgr/windows/InfoListEditors.h"

#include <QMouseEvent>

SubHeader::SubHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(false);
  setSectionResizeMode(QHeaderView::Interactive);
  setStretchLastSection(false);
  setHighlightSections(false);
}

void SubHeader::mouseMoveEvent(QMouseEvent* event) {
  QHeaderView::mouseMoveEvent(event);
  // Over a divider the cursor stays the arrow.
  if (cursor().shape() != Qt::ArrowCursor) setCursor(Qt::ArrowCursor);
  if (viewport()->cursor().shape() != Qt::ArrowCursor) viewport()->setCursor(Qt::ArrowCursor);
}

void SubHeader::mouseDoubleClickEvent(QMouseEvent*) {}

void SubEdit::Place(const QRect& area) {
  stored_ = area;
  setGeometry(area);
}

void SubEdit::KeepPlace() {
  // Before the first Place the stored rectangle is invalid, so nothing is forced.
  if (stored_.isValid() && geometry() != stored_) setGeometry(stored_);
}

void SubEdit::moveEvent(QMoveEvent* event) {
  QLineEdit::moveEvent(event);
  KeepPlace();
}

void SubEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  KeepPlace();
}
