/*
 * Lays out a fixed-size modal box entirely in its constructor. The font is set before anything is
 * measured, because the units that position the controls come from it. The controls are children
 * of the dialog, which deletes them, so no pointer to them is kept.
 */
#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/dialog_units.h"
#include "res/strings.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Version Info : Tavelin"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // Has to come before the units are made from font() below; otherwise they would be measured from
  // whatever font the dialog had until then.
  setFont(CDialogUnits::DialogFont());
  setModal(true);
  const QIcon icon = LoadAppIcon();
  setWindowIcon(icon);
  const CDialogUnits units(font());
  setFixedSize(units.ToPixels(170, 62));

  auto* iconLabel = new QLabel(this);
  iconLabel->setObjectName(QStringLiteral("icon"));
  iconLabel->setPixmap(icon.pixmap(32, 32));
  // An icon control takes the icon's own size at the template's position.
  iconLabel->setGeometry(QRect(units.ToPixels(14, 14, 0, 0).topLeft(), QSize(32, 32)));

  auto* version =
      new QLabel(tr("Tavelin, Version %1").arg(QStringLiteral(TAVELIN_VERSION_SHORT)), this);
  version->setObjectName(QStringLiteral("version"));
  version->setTextFormat(Qt::PlainText);
  version->setGeometry(units.ToPixels(42, 14, 114, 8));

  auto* purpose = new QLabel(tr("Plays PCM audio from UDP"), this);
  purpose->setObjectName(QStringLiteral("purpose"));
  purpose->setTextFormat(Qt::PlainText);
  purpose->setGeometry(units.ToPixels(42, 26, 114, 8));

  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  // As the default button, OK also answers Enter.
  ok->setDefault(true);
  ok->setGeometry(units.ToPixels(113, 41, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();
}
