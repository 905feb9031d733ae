#pragma once
// The PDFs the printing suites send: A4 pages whose orientation and order can be told apart on
// whatever comes out of the printer, whichever way the sheet holds them.

#include <QByteArray>
#include <QString>

// `pages` pages in the orientation, each with a dark block in its top left corner on odd pages and
// in its top right corner on even ones, and the line "<text> page <n>".
QByteArray markedPdf(bool landscape, const QString& text, int pages);
