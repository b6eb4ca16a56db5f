/*
 * Runs a search tab's filtering and fly-to. Each change of the search text restarts a single-shot
 * timer whose timeout calls the subclass's _apply_filters, while watched combos, spin boxes and
 * check boxes call it at once. A subclass creates its widgets first and then calls _wire_skeleton
 * and _watch, because only widgets that exist at that moment are connected.
 */
#include "views/filtered_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

namespace filtered_tab {

FilteredTab::FilteredTab(QWidget* parent, QString select_text) : QWidget(parent), _select_text(std::move(select_text)) {
    _debounce_timer = new QTimer(this);
    _debounce_timer->setSingleShot(true);
    _debounce_timer->setInterval(DEBOUNCE_MS);
    // The virtual is looked up when the timer fires, so the subclass's override runs although the
    // subclass is not yet constructed here.
    connect(_debounce_timer, &QTimer::timeout, this, [this] { _apply_filters(); });
}

void FilteredTab::_fly_to_selected() {
    QTreeWidgetItem* cur = tree_results ? tree_results->currentItem() : nullptr;
    if (!cur) {
        QMessageBox::information(this, "Information", _select_text);
        return;
    }
    _on_item_double_clicked(cur, 0);
}

// Starting a running timer begins its interval again: changes at 0, 200 and 400 ms give one search
// at about 700 ms.
void FilteredTab::_on_search_changed(const QString&) { _debounce_timer->start(); }

void FilteredTab::_on_filter_changed() { _apply_filters(); }

void FilteredTab::_wire_skeleton() {
    if (txt_search) connect(txt_search, &QLineEdit::textChanged, this, &FilteredTab::_on_search_changed);
    if (btn_clear) connect(btn_clear, &QPushButton::clicked, this, [this] { _clear_filters(); });
    if (btn_fly_to) connect(btn_fly_to, &QPushButton::clicked, this, [this] { _fly_to_selected(); });
    if (tree_results)
        connect(tree_results, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem* item, int column) { _on_item_double_clicked(item, column); });
}

void FilteredTab::_watch(std::initializer_list<QComboBox*> combos) {
    for (QComboBox* c : combos) connect(c, &QComboBox::currentIndexChanged, this, [this](int) { _on_filter_changed(); });
}

void FilteredTab::_watch(std::initializer_list<QSpinBox*> spins) {
    for (QSpinBox* s : spins) connect(s, &QSpinBox::valueChanged, this, [this](int) { _on_filter_changed(); });
}

void FilteredTab::_watch(QCheckBox* box) {
    connect(box, &QCheckBox::stateChanged, this, [this](int) { _on_filter_changed(); });
}

}  // namespace filtered_tab
