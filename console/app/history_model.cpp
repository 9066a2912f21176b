/*
 * Serves exchange records to a table view, newest first and never more than kHistoryShown of them.
 * Replace resets the whole model to a fresh list; Prepend inserts new records at the top and then
 * removes whatever the cap pushes off the bottom, announcing each step to attached views. data
 * formats each column for display, after handling the tooltip, colour and alignment roles.
 */
#include "history_model.h"

#include <QBrush>
#include <QDateTime>

#include "command_text.h"

namespace {

QString Hex(const std::vector<std::uint8_t>& bytes) {
    return QString::fromStdString(ulxapp::BytesToHex(bytes.data(), static_cast<int>(bytes.size())));
}

// Only the low byte is shown, as two uppercase digits: 0x1A5 gives "A5", and -1 gives "FF".
QString TwoHex(int value) { return QString("%1").arg(value & 0xFF, 2, 16, QChar('0')).toUpper(); }

}  // namespace

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    // A row past the end yields an empty value.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const ulxapp::HistoryRecord& r = rows_[static_cast<std::size_t>(index.row())];
    // The tooltip gives the time in UTC; the cell itself shows local time.
    if (role == Qt::ToolTipRole && index.column() == kTime) return QString::fromStdString(ulxapp::IsoUtcMs(r.unixMs));
    if (role == Qt::ForegroundRole && index.column() == kResult && r.code != 0) return QBrush(Qt::darkRed);
    if (role == Qt::TextAlignmentRole && (index.column() == kPort || index.column() == kMs)) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kTime: return QDateTime::fromMSecsSinceEpoch(r.unixMs).toString("yyyy-MM-dd HH:mm:ss.zzz");
        case kPort: return r.port;
        // A negative address shows as the word "short" instead of hex.
        case kAddress: return r.address < 0 ? QString("short") : TwoHex(r.address);
        case kCommand: return TwoHex(r.command);
        case kRequest: return Hex(r.request);
        case kResult: return QString::fromStdString(r.result);
        case kReply: return Hex(r.reply);
        case kMs: return QString::number(r.ms, 'f', 3);
        default: return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Indexed by Column, so the names must stay in the enum's order.
    static const char* const kNames[kColumns] = {"Time", "Port", "Addr", "Cmd", "Request", "Result", "Reply", "ms"};
    return section >= 0 && section < kColumns ? QString(kNames[section]) : QVariant();
}

void HistoryModel::Replace(const std::vector<ulxapp::HistoryRecord>& newestFirst) {
    beginResetModel();
    rows_.assign(newestFirst.begin(),
                 newestFirst.begin() + static_cast<long>(std::min(newestFirst.size(), ulxapp::kHistoryShown)));
    endResetModel();
}

void HistoryModel::Prepend(const std::vector<ulxapp::HistoryRecord>& newestFirst) {
    if (newestFirst.empty()) return;
    const std::size_t n = std::min(newestFirst.size(), ulxapp::kHistoryShown);
    // With a cap of 100, 98 rows and 5 new ones: rows 0 to 4 are inserted, giving 103, then rows
    // 100 to 102 are removed.
    beginInsertRows({}, 0, static_cast<int>(n) - 1);
    rows_.insert(rows_.begin(), newestFirst.begin(), newestFirst.begin() + static_cast<long>(n));
    endInsertRows();
    if (rows_.size() > ulxapp::kHistoryShown) {
        beginRemoveRows({}, static_cast<int>(ulxapp::kHistoryShown), static_cast<int>(rows_.size()) - 1);
        rows_.resize(ulxapp::kHistoryShown);
        endRemoveRows();
    }
}
