#pragma once
// The pop-up that lists the records of one OpenAIP category with a tick each:
// search, natural order, tick or untick one by one or all visible at once.
// Every change is reported as the ids to show and the ids to hide.

#include <QFrame>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QString>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace airspace_filter_view {

inline constexpr int KUTU_GENISLIK = 420;
inline constexpr int KUTU_YUKSEKLIK = 400;

// Turkish case and letter folding for matching: İ and I to i, full lower
// case, then ş ğ ü ö ç ı to s g u o c i. Other accented letters stay.
QString katla(const QString& metin);

// One piece of a natural sort key: a digit run by its value (any length), or text.
struct AnahtarParcasi {
    int tur = 1;      // 0: number, 1: text
    QString sayi;     // the digits without leading zeros ("0" for zero)
    QString metin;
    bool operator<(const AnahtarParcasi& o) const;
    bool operator==(const AnahtarParcasi& o) const = default;
};
using DogalAnahtar = std::vector<AnahtarParcasi>;
DogalAnahtar dogal_anahtar(const QString& metin);

// One record as the layer panel gives it.
struct SuzgecKaydi {
    QString id;
    QString metin;
    QString ipucu;  // may be empty
};

// Tool-tip markup that shows `text` literally, whatever it holds.
QString duz_ipucu(const QString& text);

class OpenAIPSuzgecKutusu : public QFrame {
    Q_OBJECT

public:
    OpenAIPSuzgecKutusu(const QString& baslik, const QList<SuzgecKaydi>& kayitlar = {},
                        const QSet<QString>& gizli = {}, QWidget* parent = nullptr);

    // Shows the box at a global position, kept on the screen, focus in the search.
    void ac(const QPoint& genel_konum);
    QList<QListWidgetItem*> ogeler() const;
    QList<QListWidgetItem*> gorunen_ogeler() const;
    void tumunu_ayarla(bool secili);

    // Where the box would open for a point on a screen area (no screen: the point).
    static QPoint yerlesim(const QPoint& nokta, const QRect* alan, const QSize& boyut);

    QLabel* lbl_baslik = nullptr;
    QLineEdit* txt_ara = nullptr;
    QCheckBox* chk_tumu = nullptr;
    QListWidget* liste = nullptr;
    QLabel* lbl_bos = nullptr;
    QLabel* lbl_sayi = nullptr;
    bool _tik_yolda = false;

Q_SIGNALS:
    void secimDegisti(const QSet<QString>& gorunen, const QSet<QString>& gizlenen);

private Q_SLOTS:
    void _aramayi_uygula(const QString& metin);
    void _tumu_tiklandi();
    void _oge_degisti(QListWidgetItem* oge);

private:
    void _durumu_tazele();
    void _yay(const QList<QListWidgetItem*>& ogeler);
    void _stil_uygula();
};

}  // namespace airspace_filter_view
