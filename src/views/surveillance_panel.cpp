#include "views/surveillance_panel.h"

#include <QLabel>

AsterixDockWidget::AsterixDockWidget(QWidget* parent) : QDockWidget("ASTERIX Simulator", parent) {
    setObjectName("AsterixDock");
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* l = new QLabel("The ASTERIX simulator is not available in this version.");
    l->setAlignment(Qt::AlignCenter);
    l->setEnabled(false);
    setWidget(l);
}
