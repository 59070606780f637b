/*
 * Measures a font once, in the constructor, and converts dialog units to pixels from the two base
 * sizes kept.
 */
#include "app/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

namespace {

// Half a pixel rounds up: 3 units at a base of 6 and a divisor of 4 give (18 + 2) / 4 = 5.
int Scale(int value, int base, int divisor) {
  // Rounded, as a dialog manager scales its templates.
  return (value * base + divisor / 2) / divisor;
}

}  // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Dividing 52 letters by 26 gives twice the average width, which leaves a half to round by: 338
  // pixels give 13, then (13 + 1) / 2 = 7 for an average of 6.5.
  m_baseX = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
  m_baseY = metrics.height();
}

QFont CDialogUnits::DialogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAGothic"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPointSize(9);
  font.setWeight(QFont::Normal);
  return font;
}

QRect CDialogUnits::ToPixels(int x, int y, int width, int height) const {
  return {Scale(x, m_baseX, 4), Scale(y, m_baseY, 8), Scale(width, m_baseX, 4),
          Scale(height, m_baseY, 8)};
}

QSize CDialogUnits::ToPixels(int width, int height) const {
  return {Scale(width, m_baseX, 4), Scale(height, m_baseY, 8)};
}
