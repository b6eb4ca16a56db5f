#pragma once
// The two imagery windows: the request dialog of one drawn rectangle and
// "My Image Requests". Both are passive views: their owner hands them records
// and carries out what they ask for through their signals.

#include "utils/json_text.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <set>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace imagery_order_view {

inline constexpr const char* BOS_DURUM = "No image request has been sent for this region yet.";

inline constexpr int L_NO = 0;
inline constexpr int L_TARIH = 1;
inline constexpr int L_CIZIM = 2;
inline constexpr int L_NOT = 3;
inline constexpr int L_BOLGE = 4;
inline constexpr int L_DURUM = 5;
inline constexpr int L_GUNCEL = 6;
inline constexpr std::array<const char*, 7> LISTE_SUTUNLAR{
    {"No", "Sent", "Drawing", "Note", "Region", "Status", "Last Update"}};
inline constexpr std::array<int, 7> LISTE_GENISLIK{{45, 120, 90, 190, 180, 115, 120}};

inline constexpr int NOT_AZAMI_VARSAYILAN = 1000;

// The note limit from GORUNTU_ISTEK_NOT_AZAMI: a whole number of at least 1,
// else the default with a warning.
int not_azami_ayari();

// The first `n` code points of a text; a surrogate pair is never split.
QString ilk_kod_noktalari(const QString& s, std::size_t n);

// A tool tip that shows server or user text as written: escaped, inside a
// paragraph that keeps its line breaks, so no markup in it takes effect.
QString duz_ipucu(const QString& metin);

// The request dialog of one drawn rectangle.
class ImageryOrderPenceresi : public QDialog {
    Q_OBJECT
public:
    // `kutu` must hold the four extent numbers (std::invalid_argument otherwise).
    ImageryOrderPenceresi(QWidget* parent, const Json& shape_id, const Json& ad, const Json& kutu);

    QString not_metni() const;
    void _mesaj(const QString& metin, const QString& renk = {});
    void gonderim_sonucu(bool ok, const QString& metin);
    // Newest first. A record without an integer id or a status throws
    // std::invalid_argument (the owner's list never holds one).
    void durumlari_goster(const Json& istekler = Json());

    QString shape_id;
    QString ad;
    Json kutu;
    int not_azami = imagery_order_view::NOT_AZAMI_VARSAYILAN;
    bool _gonderiliyor = false;

    QLabel* lblLon = nullptr;
    QLabel* lblLat = nullptr;
    QPlainTextEdit* txtNot = nullptr;
    QLabel* lblSayac = nullptr;
    QLabel* lblSonDurum = nullptr;
    QListWidget* lstGecmis = nullptr;
    QLabel* lblMesaj = nullptr;
    QPushButton* btnGonder = nullptr;
    QPushButton* btnIptal = nullptr;

Q_SIGNALS:
    void gonderIstendi(const QString& not_);

public Q_SLOTS:
    void _not_degisti();
    void _gonder();
};

// "My Image Requests": every request of the user, searchable and filterable.
class GoruntuIsteklerimPenceresi : public QDialog {
    Q_OBJECT
public:
    explicit GoruntuIsteklerimPenceresi(QWidget* parent = nullptr);

    void istekleri_goster(const Json& istekler = Json());
    void baglanti_durumu(bool var);
    void mesaj(const QString& metin, const QString& renk = {});
    void silme_sonucu(std::int64_t istek_id, bool ok, const QString& metin);
    std::optional<Json> secili_istek() const;
    bool haritada_goster();
    bool onay_al(const Json& istek);
    bool sil();

    void _tabloyu_doldur();
    void _dugmeleri_guncelle();

    Json _tum = Json::array();
    Json _istekler = Json::array();
    bool _baglanti = true;
    std::set<std::int64_t> _siliniyor;

    QLineEdit* txtAra = nullptr;
    QComboBox* cmbDurum = nullptr;
    QTableWidget* tablo = nullptr;
    QLabel* lblBos = nullptr;
    QLabel* lblMesaj = nullptr;
    QPushButton* btnGoster = nullptr;
    QPushButton* btnSil = nullptr;
    QPushButton* btnYenile = nullptr;
    QPushButton* btnKapat = nullptr;
    QLabel* lblSayac = nullptr;

Q_SIGNALS:
    void silIstendi(qint64 istek_id);
    void haritadaGosterIstendi(const Json& istek);
    void yenileIstendi();
};

}  // namespace imagery_order_view
