#pragma once
// Qt's own contract checks on the program's item models: every change a model announces and every
// answer it gives is checked while the test runs, and a breach fails the running test.

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QAbstractProxyModel>

// Watches the model for as long as it lives, and the model a proxy sits on; once per model, so
// that a test may call it wherever it reaches a model.
inline void checkModel(QAbstractItemModel* model) {
    if (!model) return;
    if (!model->findChild<QAbstractItemModelTester*>(QString(), Qt::FindDirectChildrenOnly)) {
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model);
    }
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(model)) checkModel(proxy->sourceModel());
}
