/*
 * Formats the option list as two columns counted in terminal cells. FormatHelp first measures the
 * names to find where the second column starts, then has WrapToColumns break each description to
 * the room left. WrapParagraph does the breaking in one pass, remembering the latest place where a
 * break is allowed.
 */
#include "app/help_text.h"

#include <QCoreApplication>
#include <algorithm>

namespace {

// One short of a terminal's 80, so that no line wraps by itself.
constexpr int kLineColumns = 79;
// Caps the first column: with an indent of 2 and a gap of 1, at least 79 - 53 = 26 columns remain
// for the descriptions.
constexpr int kMaxNameColumns = 50;

bool IsWide(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
         (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
         (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
         (u >= 0xFFE0 && u <= 0xFFE6);
}

// Characters a Japanese line may not start with, and those it may not end with.
bool IsClosing(QChar c) {
  return QStringView(u"、。，．・：；？！）」』】〕ーぁぃぅぇぉっゃゅょァィゥェォッャュョ")
      .contains(c);
}
bool IsOpening(QChar c) { return QStringView(u"（「『【〔").contains(c); }

// Appends the paragraph's lines to `lines`. In a width of 5, the third of three wide characters
// makes 6 columns, so the first two are sent out and the third starts the next line.
void WrapParagraph(QStringView text, int width, QStringList& lines) {
  QString line;
  int columns = 0;
  qsizetype breakAt = -1;  // where in `line` the last allowed break is
  for (const QChar c : text) {
    if (c.isSpace()) {
      if (line.isEmpty()) continue;
      line += c;
      ++columns;
      breakAt = line.size();
      continue;
    }
    // Without a space, a break is allowed only where at least one neighbour is wide, so Latin
    // words stay whole. Spaces have set their own break above.
    const QChar last = line.isEmpty() ? QChar() : line.back();
    if (!line.isEmpty() && !last.isSpace() && (IsWide(c) || IsWide(last)) && !IsClosing(c) &&
        !IsOpening(last))
      breakAt = line.size();
    line += c;
    columns += IsWide(c) ? 2 : 1;
    // Without an allowed break the line grows past the width until one comes, which leaves an
    // overlong word whole.
    if (columns > width && breakAt > 0) {
      lines << line.left(breakAt).trimmed();
      // Nothing after the last allowed break can break again: the rest starts the next line.
      line = line.mid(breakAt).trimmed();
      columns = TerminalColumns(line);
      breakAt = -1;
    }
  }
  // Also runs for an empty paragraph, so that a blank line in the text stays one.
  lines << line.trimmed();
}

}  // namespace

int TerminalColumns(QStringView text) {
  // Each character counts once, and the wide ones once more.
  return static_cast<int>(std::count_if(text.begin(), text.end(), IsWide) + text.size());
}

QStringList WrapToColumns(const QString& text, int width) {
  QStringList lines;
  for (const QStringView paragraph : QStringView(text).split(u'\n'))
    WrapParagraph(paragraph, width, lines);
  return lines;
}

QString FormatHelp(const QString& program, const QString& description,
                   const QList<QCommandLineOption>& options) {
  QString text =
      QCoreApplication::translate("HelpText", "Usage: %1 [options]").arg(program) + u'\n';
  if (!description.isEmpty()) text += description + u'\n';
  text += u'\n' + QCoreApplication::translate("HelpText", "Options:") + u'\n';

  QStringList names;
  int nameColumns = 0;
  for (const QCommandLineOption& option : options) {
    QStringList dashed;
    for (const QString& name : option.names())
      dashed << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString joined = dashed.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty()) joined += QStringLiteral(" <%1>").arg(option.valueName());
    // The extra column keeps a gap after the longest name.
    nameColumns = std::max(nameColumns, TerminalColumns(joined) + 1);
    names << joined;
  }
  nameColumns = std::min(nameColumns, kMaxNameColumns);
  const QString indent(2, u' ');
  // Blank space as wide as everything before a description. If the longest name takes 29 columns,
  // this is 2 + 30 + 1 = 33, which leaves 46 for the text.
  const QString hanging(indent.size() + nameColumns + 1, u' ');
  for (qsizetype i = 0; i < options.size(); ++i) {
    const QStringList lines =
        WrapToColumns(options[i].description(), kLineColumns - static_cast<int>(hanging.size()));
    // Counted in columns, not characters, so that translated value names in wide characters line
    // up too.
    const int pad = std::max(nameColumns - TerminalColumns(names[i]), 1);
    text += indent + names[i] + QString(pad, u' ') + u' ' + lines.value(0) + u'\n';
    for (qsizetype j = 1; j < lines.size(); ++j) text += hanging + lines[j] + u'\n';
  }
  return text;
}
