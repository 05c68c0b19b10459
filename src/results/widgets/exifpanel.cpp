#include "results/widgets/exifpanel.h"

#include "picture/decoding/exifrequest.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace qvx {

namespace {

// Read by a decoder helper: a hostile file costs its rows, never the window.
std::vector<TExifRow> ReadRows(const std::string& fileName) {
    return ReadExifInHelper(fileName).Rows;
}

} // namespace

TExifPanel::TExifPanel(QTreeWidget* list, QObject* parent)
    : QObject(parent ? parent : list), fList(list) {
    fList->setColumnCount(2);
    fList->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
    fList->setColumnWidth(0, 150);
    fList->header()->setStretchLastSection(true);
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    fList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(&fWatcher, &QFutureWatcherBase::finished, this, &TExifPanel::Finished);
}

// The worker holds only its own copy of the file name: a read still out when the panel goes
// simply finishes into nothing.
TExifPanel::~TExifPanel() {
    fWatcher.disconnect(this);
}

void TExifPanel::ShowContentInformation(const std::string& fileName) {
    fList->clear();
    fWanted = fileName;
    fWanting = true;
    ++fGeneration;
    if (!fWatcher.isRunning())
        Start();
}

void TExifPanel::Clear() {
    fList->clear();
    fWanted.clear();
    fWanting = false;
    ++fGeneration;
}

void TExifPanel::Start() {
    fRunningGeneration = fGeneration;
    fWatcher.setFuture(QtConcurrent::run(&ReadRows, fWanted));
}

void TExifPanel::Finished() {
    if (!fWanting)
        return;
    if (fRunningGeneration != fGeneration) { // asked for another file meanwhile
        Start();
        return;
    }
    const std::vector<TExifRow> rows = fWatcher.future().result();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const TExifRow& row : rows)
        items.append(new QTreeWidgetItem(QStringList{row.Field, row.Value}));
    fList->addTopLevelItems(items);
    fWanting = false;
    emit RowsShown();
}

} // namespace qvx
