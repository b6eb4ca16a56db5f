#include "views/lookup_panel.h"

#include <QLabel>

SearchDockWidget::SearchDockWidget(QWidget* parent) : QDockWidget("SEARCH", parent) {
    setObjectName("SearchDock");
    auto* l = new QLabel("Search is not available in this version.");
    l->setAlignment(Qt::AlignCenter);
    l->setEnabled(false);
    setWidget(l);
}
