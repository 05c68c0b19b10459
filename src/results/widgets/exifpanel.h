#pragma once
// The "EXIF information" list: fills a tree widget with the EXIF rows of the selected picture,
// read on a worker thread so that a slow or hostile file never stalls the window.

#include <QFutureWatcher>
#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

#include "picture/exif/exifrows.h"

class QTreeWidget;

namespace qvx {

class TExifPanel : public QObject {
    Q_OBJECT
public:
    /// Takes over the filling of list (two columns "Field" and "Value"). parent defaults to list.
    explicit TExifPanel(QTreeWidget* list, QObject* parent = nullptr);
    ~TExifPanel() override;

    /// Shows the rows of fileName (native byte path): the list is emptied at once and filled
    /// when the read comes back. Only the file asked for last is ever shown: a read still out
    /// for an earlier file is dropped, at most one read runs at a time. A file that cannot be
    /// read leaves the list empty.
    void ShowContentInformation(const std::string& fileName);

    /// Empties the list and drops any read still out.
    void Clear();

    /// The file whose rows are shown or awaited; empty after Clear.
    const std::string& FileName() const { return fWanted; }

signals:
    /// The rows of FileName() are on the list (also when there are none).
    void RowsShown();

private:
    void Start();
    void Finished();

    QTreeWidget* fList;
    QFutureWatcher<std::vector<TExifRow>> fWatcher;
    std::string fWanted;
    uint64_t fGeneration = 0;        ///< raised by every request and by Clear
    uint64_t fRunningGeneration = 0; ///< of the read that is out
    bool fWanting = false;
};

} // namespace qvx
