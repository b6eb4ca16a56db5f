#include "views/lookup_panel.h"

#include "views/surveillance_search.h"

#include <QLabel>
#include <QTabWidget>

namespace {
const char* DIGER = "Flight, vessel, place and satellite search are not available in this version.";
}

SearchDockWidget::SearchDockWidget(QWidget* parent) : QDockWidget("SEARCH", parent) {
    setObjectName("SearchDock");
    tabs = new QTabWidget;
    asterix_widget = new AsterixSearchWidget;
    tabs->addTab(asterix_widget, "ASTERIX");
    diger_ = new QLabel(DIGER);
    diger_->setAlignment(Qt::AlignCenter);
    diger_->setWordWrap(true);
    diger_->setEnabled(false);
    tabs->addTab(diger_, "Other");
    setWidget(tabs);
    connect(asterix_widget, &AsterixSearchWidget::flyToTarget, this, &SearchDockWidget::flyToAsterix);
    connect(asterix_widget, &AsterixSearchWidget::filterApplied, this, &SearchDockWidget::asterixFilterApplied);
    connect(asterix_widget, &AsterixSearchWidget::filterCleared, this, &SearchDockWidget::asterixFilterCleared);
}

void SearchDockWidget::update_asterix(const Json& targets_list, const Json& teshis_depo) {
    if (asterix_widget) asterix_widget->update_targets(targets_list, teshis_depo);
}

void SearchDockWidget::update_flights(const Json&) {}
void SearchDockWidget::update_vessels(const Json&) {}
void SearchDockWidget::update_satellites(const Json&) {}

void SearchDockWidget::set_region_filter(const std::optional<std::array<double, 4>>& bbox) {
    region_filter = bbox;
    if (asterix_widget) asterix_widget->set_region_filter(bbox);
    QString text = DIGER;
    if (bbox)
        text += QString("\nRegion: %1..%2 N, %3..%4 E")
                    .arg((*bbox)[0], 0, 'f', 4)
                    .arg((*bbox)[1], 0, 'f', 4)
                    .arg((*bbox)[2], 0, 'f', 4)
                    .arg((*bbox)[3], 0, 'f', 4);
    diger_->setText(text);
}

void SearchDockWidget::clear_current_filters() {
    if (asterix_widget && tabs->currentWidget() == asterix_widget) asterix_widget->_clear_filters();
}
