#pragma once
// The string table. Texts go through the translator, so a translation may change them,
// or blank one out (an empty IDS_ABOUTBOX leaves the About entry out).

#include <QString>

class QIcon;

// The text of string `id`; empty for an id the table does not hold.
QString LoadResString(int id);

// The application icon in every size it comes in (IDR_MAINFRAME).
QIcon LoadAppIcon();
