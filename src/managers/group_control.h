#pragma once
// Asset groups in the asset trees. This build binds the trees' check marks to
// their records; group editing, the per-user layout and moving assets come
// with the group commands.

#include "utils/json_text.h"

#include <QList>
#include <QString>

class MainWindow;
class VarlikAgaci;

class GroupControlMixin {
public:
    // The category's tree ("radar", "defense", "route", "ballistic"), or null.
    VarlikAgaci* _varlik_agaci(const QString& kategori);
    // The category's live record list, or null.
    Json* _varlik_kayitlari(const QString& kategori);
    // Connects each existing tree's signals; called once the four trees exist.
    void varlik_agaclarini_bagla();
    // Writes the check state of each named row into its record's `checked` and
    // redraws once; nothing goes to the server.
    void _varlik_isaretleri_degisti(const QString& kategori, const QList<int>& indeksler);

protected:
    MainWindow& win();
};
