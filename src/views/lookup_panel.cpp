#include "views/lookup_panel.h"

#include <QLabel>

SearchDockWidget::SearchDockWidget(QWidget* parent) : QDockWidget("SEARCH", parent) {
    setObjectName("SearchDock");
    auto* l = new QLabel("Search is not available in this version.");
    l->setAlignment(Qt::AlignCenter);
    l->setEnabled(false);
    setWidget(l);
}

void SearchDockWidget::set_region_filter(const std::optional<std::array<double, 4>>& bbox) {
    region_filter = bbox;
    auto* l = qobject_cast<QLabel*>(widget());
    if (!l) return;
    QString text = "Search is not available in this version.";
    if (bbox)
        text += QString("\nRegion: %1..%2 N, %3..%4 E")
                    .arg((*bbox)[0], 0, 'f', 4)
                    .arg((*bbox)[1], 0, 'f', 4)
                    .arg((*bbox)[2], 0, 'f', 4)
                    .arg((*bbox)[3], 0, 'f', 4);
    l->setText(text);
}
