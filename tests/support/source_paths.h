#pragma once
// Files of the source tree by their place in it, wherever the build folder and the working
// directory are: no test reaches the tree through a relative path.

#include <QDir>
#include <QString>

inline QString sourcePath(const QString& relative) {
    return QDir(QStringLiteral(VARO_SOURCE_DIR)).filePath(relative);
}
