#pragma once
// A CSV file read back the way another program reads it: by Python's csv module, not by the
// agent's own code. Gives whether the file starts with a UTF-8 byte-order mark and its rows.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>

struct CsvReadBack {
    bool ok = false;
    QString problem;
    bool byteOrderMark = false;
    QList<QStringList> rows;
};

inline CsvReadBack readCsvWithPython(const QString& path) {
    static const char* const script =
        "import csv, io, json, sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "text = raw.decode('utf-8-sig')\n"
        "rows = list(csv.reader(io.StringIO(text, newline=''), strict=True))\n"
        "json.dump({'bom': raw.startswith(b'\\xef\\xbb\\xbf'), 'rows': rows}, sys.stdout)\n";
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), path});
    CsvReadBack back;
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        back.problem = QString::fromUtf8(python.readAllStandardError()) + python.errorString();
        return back;
    }
    const QJsonObject answer = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    back.ok = true;
    back.byteOrderMark = answer.value(QLatin1String("bom")).toBool();
    for (const QJsonValue& row : answer.value(QLatin1String("rows")).toArray()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray()) cells << cell.toString();
        back.rows << cells;
    }
    return back;
}
