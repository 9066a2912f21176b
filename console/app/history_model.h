// The history table's rows: exchange records, newest first, at most
// kHistoryShown of them.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "history.h"

// Replace and Prepend both take records newest first and keep rows_ in that order.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // kColumns counts the columns rather than naming one; it also sizes the header name table.
    enum Column { kTime, kPort, kAddress, kCommand, kRequest, kResult, kReply, kMs, kColumns };

    explicit HistoryModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void Replace(const std::vector<ulxapp::HistoryRecord>& newestFirst);
    void Prepend(const std::vector<ulxapp::HistoryRecord>& newestFirst);

private:
    // Index 0 is the newest record; there are at most kHistoryShown entries.
    std::vector<ulxapp::HistoryRecord> rows_;
};
