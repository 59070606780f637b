#pragma once
// Dialog geometry in dialog units: a horizontal unit is a quarter of the font's average
// Latin character width, a vertical unit an eighth of its height, so that the templates'
// layout scales with the font as it did where they were drawn.

#include <QFont>
#include <QRect>

class CDialogUnits {
 public:
  explicit CDialogUnits(const QFont& font);

  // The dialog font: "MS UI Gothic" 9 pt, with Japanese fallbacks where it is missing.
  static QFont DialogFont();

  QRect ToPixels(int x, int y, int width, int height) const;
  QSize ToPixels(int width, int height) const;

 private:
  int m_baseX = 0;
  int m_baseY = 0;
};
