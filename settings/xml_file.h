#pragma once
// Reading and writing the small XML files of the settings module safely: a hostile file is
// refused unread or unparsed, and a save replaces the old file whole or not at all.
//
// Threads: any; both block on file I/O.

#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <optional>

// The document in `fileName`, if it is a regular file of at most `maxBytes`, well-formed,
// and without a document type declaration (which keeps out entity expansion and external
// entities alike). Nothing otherwise; no other file is ever read.
std::optional<QDomDocument> ReadPlainDocument(const QString& fileName, qint64 maxBytes);

// The text of the last element named `tagName` (exactly, at any depth, in document order);
// nothing when there is none.
std::optional<QString> LastText(const QDomDocument& document, const QString& tagName);

// An element `tagName` holding `text`.
QDomElement TextElement(QDomDocument& document, const QString& tagName, const QString& text);

// A new document holding the XML declaration (version 1.0, UTF-8) and nothing else.
QDomDocument NewDocument();

// Writes `bytes` beside `fileName` and renames the new file over it, so that a failure
// (folder not writable, disk full) leaves any old file untouched; throws CXmlError with
// the reason.
void WriteWhole(const QString& fileName, const QByteArray& bytes);
