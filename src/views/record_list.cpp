/*
 * Supplies the building blocks of a record list dialog: an explanation line, a read-only table, a
 * bottom row with a counter, and access to the owner's list. The functions keep no link to what
 * they build, so the caller fills the table and updates the counter.
 */
#include "views/record_list.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

namespace record_list {

void aciklama_ekle(QVBoxLayout* yer, const QString& metin) {
    auto* aciklama = new QLabel(metin);
    aciklama->setWordWrap(true);
    yer->addWidget(aciklama);
}

QTableWidget* tablo(std::span<const char* const> basliklar, QWidget* ebeveyn) {
    auto* t = new QTableWidget(0, int(basliklar.size()), ebeveyn);
    QStringList adlar;
    for (const char* b : basliklar) adlar << QString::fromUtf8(b);
    t->setHorizontalHeaderLabels(adlar);
    t->verticalHeader()->setVisible(false);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setWordWrap(true);
    return t;
}

// The counter starts empty; the caller sets its text through the returned label.
QLabel* alt_satir(QDialog* pencere, QVBoxLayout* yer, std::initializer_list<QWidget*> dugmeler) {
    auto* alt = new QHBoxLayout;
    auto* sayac = new QLabel(QString());
    alt->addWidget(sayac);
    alt->addStretch(1);
    for (QWidget* d : dugmeler) alt->addWidget(d);
    auto* kapat = new QPushButton(QStringLiteral("Close"));
    QObject::connect(kapat, &QPushButton::clicked, pencere, &QDialog::close);
    alt->addWidget(kapat);
    yer->addLayout(alt);
    return sayac;
}

// Returns a reference without copying. The empty list is static so that it outlives the call;
// otherwise the result is valid only as long as the owner's list is.
const Json& liste_ya_da_bos(const std::function<const Json*()>& liste) {
    static const Json bos_liste = Json::array();
    const Json* l = liste ? liste() : nullptr;
    return l && l->is_array() ? *l : bos_liste;
}

}  // namespace record_list
