/*
 * Draws a row of bars, one per bin, each scaled to the tallest count, with the first bin's start
 * and the last bin's end written beneath. SetBins stores the bins, rebuilds a tooltip listing
 * every bin's range and count, and asks for a repaint.
 */
#include "latency_histogram.h"

#include <QPainter>

#include <algorithm>

LatencyHistogram::LatencyHistogram(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 70);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void LatencyHistogram::SetBins(std::vector<ulxapp::HistogramBin> bins) {
    bins_ = std::move(bins);
    QString tip;
    for (const auto& b : bins_) {
        tip += QString("%1 to %2 ms: %3\n").arg(b.from, 0, 'f', 3).arg(b.to, 0, 'f', 3).arg(b.count);
    }
    // trimmed drops the final newline; with no bins the tooltip is empty.
    setToolTip(tip.trimmed());
    update();
}

void LatencyHistogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    p.fillRect(frame, palette().base());
    p.setPen(palette().mid().color());
    p.drawRect(frame);
    const QFontMetrics metrics = fontMetrics();
    const int labelHeight = metrics.height();
    const QRect plot = frame.adjusted(4, 4, -4, -4 - labelHeight);
    if (bins_.empty() || plot.width() < 4 || plot.height() < 4) {
        p.setPen(palette().placeholderText().color());
        p.drawText(frame, Qt::AlignCenter, "latency histogram");
        return;
    }
    // Starting at 1 avoids dividing by zero when every count is zero.
    int most = 1;
    for (const auto& b : bins_) most = std::max(most, b.count);
    const double barWidth = static_cast<double>(plot.width()) / static_cast<double>(bins_.size());
    p.setPen(Qt::NoPen);
    p.setBrush(palette().highlight());
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        // A nonzero count gets at least one pixel: a count of 1 against 200 on a 50-pixel plot
        // gives 0, which is raised to 1.
        const int h = bins_[i].count == 0 ? 0 : std::max(1, bins_[i].count * plot.height() / most);
        const int x = plot.left() + static_cast<int>(i * barWidth);
        // Edges are rounded per bar, and one pixel is left as a gap: 100 pixels over 3 bins give
        // widths of 32, 32 and 33.
        const int w = std::max(1, static_cast<int>((i + 1) * barWidth) - static_cast<int>(i * barWidth) - 1);
        p.drawRect(x, plot.bottom() - h + 1, w, h);
    }
    p.setPen(palette().text().color());
    const QRect labels(plot.left(), plot.bottom() + 2, plot.width(), labelHeight);
    p.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, QString::number(bins_.front().from, 'f', 3) + " ms");
    p.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, QString::number(bins_.back().to, 'f', 3) + " ms");
}
