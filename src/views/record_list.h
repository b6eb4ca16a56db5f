#pragma once
// The frame the session's record lists share (the alert history, the zone
// alerts): a line that says what the list holds, a read-only table chosen a
// whole row at a time, a counter with the dialog's buttons below it, and the
// owner's list read through one function.

#include "utils/json_text.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <span>

class QDialog;
class QHBoxLayout;
class QLabel;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace record_list {

// A wrapped line of explanation at the top of `yer`.
void aciklama_ekle(QVBoxLayout* yer, const QString& metin);

// A read-only table of these headings, one whole row selected at a time, words wrapped.
QTableWidget* tablo(std::span<const char* const> basliklar, QWidget* ebeveyn = nullptr);

// The bottom row, added to `yer`: the counter (returned), then `dugmeler`, then "Close".
QLabel* alt_satir(QDialog* pencere, QVBoxLayout* yer, std::initializer_list<QWidget*> dugmeler = {});

// The owner's list, or an empty one when there is no owner or it holds no list.
const Json& liste_ya_da_bos(const std::function<const Json*()>& liste);

// Refills `pencere` from its owner and brings it to the front.
template <class Pencere>
Pencere* yenile_ve_one_getir(Pencere* pencere) {
    pencere->yenile();
    pencere->show();
    pencere->raise();
    pencere->activateWindow();
    return pencere;
}

}  // namespace record_list
