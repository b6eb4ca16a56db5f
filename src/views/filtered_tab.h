#pragma once
// The skeleton of a search tab: a search box whose typing waits for a pause,
// filter controls that apply at once, the clear and show-on-map buttons, the
// count line and the results tree whose double click flies to the row. Each
// tab builds its own filters and columns and says how it filters and flies.

#include <QString>
#include <QWidget>

#include <initializer_list>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace filtered_tab {

class FilteredTab : public QWidget {
    Q_OBJECT
public:
    // The typing pause before a search applies.
    static constexpr int DEBOUNCE_MS = 300;

    // `select_text`: the box shown when "Show on Map" finds no current row.
    FilteredTab(QWidget* parent, QString select_text);

    virtual void _apply_filters() = 0;
    virtual void _clear_filters() = 0;
    // The fly-to of one row (a double click, or the button on the current row).
    virtual void _on_item_double_clicked(QTreeWidgetItem* item, int column) = 0;
    // The current row's fly-to; without one, the select box.
    virtual void _fly_to_selected();

    void _on_search_changed(const QString& text);
    void _on_filter_changed();

    QTimer* _debounce_timer = nullptr;
    QLineEdit* txt_search = nullptr;
    QPushButton *btn_clear = nullptr, *btn_fly_to = nullptr;
    QLabel* lbl_count = nullptr;
    QTreeWidget* tree_results = nullptr;

protected:
    // Connects what the tab's own build made: the search box, the buttons and
    // the results tree, whichever of them it has.
    void _wire_skeleton();
    void _watch(std::initializer_list<QComboBox*> combos);
    void _watch(std::initializer_list<QSpinBox*> spins);
    void _watch(QCheckBox* box);

private:
    QString _select_text;
};

}  // namespace filtered_tab
