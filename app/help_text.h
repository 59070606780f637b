#pragma once
// The command line's help, laid out in a terminal's columns: East Asian wide characters
// take two, and a line may break between two of them as well as at a space, so that
// Japanese wraps and lines up as English does. QCommandLineParser counts characters and
// breaks at spaces only.

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

// Columns `text` takes in a terminal.
int TerminalColumns(QStringView text);

// `text` in lines of at most `width` columns; a word longer than that stands alone, line
// breaks in the text stay. No line starts with closing punctuation or ends with opening.
QStringList WrapToColumns(const QString& text, int width);

// "Usage: PROGRAM [options]", the description, then the options with their descriptions
// in a second column, within 79 columns.
QString FormatHelp(const QString& program, const QString& description,
                   const QList<QCommandLineOption>& options);
