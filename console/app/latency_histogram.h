// A small bar chart of a repeat run's latencies: one bar per bin, the
// fastest exchange at the left, the slowest at the right.
#pragma once

#include <QWidget>
#include <vector>

#include "repeat_run.h"

class LatencyHistogram : public QWidget {
    Q_OBJECT
public:
    explicit LatencyHistogram(QWidget* parent = nullptr);

    void SetBins(std::vector<ulxapp::HistogramBin> bins);
    const std::vector<ulxapp::HistogramBin>& Bins() const { return bins_; }

    QSize sizeHint() const override { return {240, 90}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ulxapp::HistogramBin> bins_;
};
