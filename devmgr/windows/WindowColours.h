// Colours, edges and text layout as the device manager's windows give them:
// colours as Windows colour references (0x00BBGGRR: red in the low byte),
// 3-D edges as two colours, text layouts as draw-text flags.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <cstdint>

class QPainter;

inline QColor FromColorRef(std::uint32_t reference) {
  return QColor(static_cast<int>(reference & 0xFF), static_cast<int>(reference >> 8 & 0xFF),
                static_cast<int>(reference >> 16 & 0xFF));
}

// A one-pixel edge around `area`: its top and left in `topLeft`, its bottom
// and right in `bottomRight` (light then dark looks raised, the other way sunken).
void DrawEdge(QPainter& painter, const QRect& area, const QColor& topLeft, const QColor& bottomRight);

// Draw-text flags.
inline constexpr std::uint32_t kTextCentre = 0x1;
inline constexpr std::uint32_t kTextRight = 0x2;
inline constexpr std::uint32_t kTextVerticalCentre = 0x4;
inline constexpr std::uint32_t kTextBottom = 0x8;
inline constexpr std::uint32_t kTextWordBreak = 0x10;
inline constexpr std::uint32_t kTextSingleLine = 0x20;
inline constexpr std::uint32_t kTextEndEllipsis = 0x8000;

// Draws `text` into `area` with the painter's pen and font as the flags lay
// it out: vertical placement only on a single line, an ellipsis where a line
// is cut at its end.
void DrawTextWithFlags(QPainter& painter, const QRect& area, std::uint32_t flags, const QString& text);
