#pragma once
// The search dock's settlement tab: settlements of the data server's
// place-name data by name (Turkish letters folded), type, province, district
// and the dock's drawn region, in a sortable table; one shown on the globe or
// handed to the road-distance tab as a route end.

#include "server/geodata_link.h"
#include "utils/json_text.h"
#include "views/course_panel.h"
#include "views/page_api.h"

#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace place_finder {

// (code sent to the server, label shown), in the type box's order.
const std::vector<std::pair<QString, QString>>& TURLER();
// The results table's headings, columns 0 to 3.
const QStringList& SUTUNLAR();

// A results row: column 0 holds the record, column 3 the population number
// (both under Qt::UserRole). Population sorts by number, the rest by folded text.
class _SayiliOge : public QTreeWidgetItem {
public:
    explicit _SayiliOge(const QStringList& texts);
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    std::array<QString, 4> katli_;  // the folded cell texts, made once
};

// The population of a result: a finite number (or numeric text); nothing otherwise.
std::optional<double> nufus(const Json& sonuc);
// Digits grouped by "." (1234567 -> 1.234.567), the value rounded to whole.
QString binlik(double v);

class YerlesimAramaWidget : public QWidget {
    Q_OBJECT
public:
    // (min lat, max lat, min lon, max lon), as the dock gives it.
    using Box = std::array<double, 4>;

    explicit YerlesimAramaWidget(QWidget* parent = nullptr);
    ~YerlesimAramaWidget() override;

    void baglan(geodata_link::Metin sunucu_url, geodata_link::Metin token, PageApi::Sink js_calistir);
    void set_region_filter(const std::optional<Box>& bbox = std::nullopt);
    void _clear_filters();
    void _metin_degisti();
    std::optional<Json> parametreler() const;
    void ara();
    void _bitti(int sira, const Json& veri, const QString& hata);
    void _listele(const Json& sonuclar, long long toplam);
    void _goster(QTreeWidgetItem* oge);
    void secileni_goster();
    void rota_noktasi_yap(const QString& alan);

    geodata_link::Metin _sunucu_url;
    geodata_link::Metin _token;
    PageApi::Sink _js;
    std::optional<Box> _bbox;
    int _sira = 0;
    std::vector<course_panel::Calisan> _calisan;
    Json sonuclar = Json::array();
    QTimer* _zamanlayici = nullptr;

    QLineEdit* txt_ara = nullptr;
    QComboBox* cmb_tur = nullptr;
    QComboBox* cmb_il = nullptr;
    QLineEdit* txt_ilce = nullptr;
    QPushButton *btn_temizle = nullptr, *btn_git = nullptr, *btn_nereden = nullptr, *btn_nereye = nullptr;
    QLabel* lbl_durum = nullptr;
    QTreeWidget* tree = nullptr;

signals:
    void rotaNoktasi(const QString& alan, const Json& yer);

private:
    void _arayuz();
    void _durum(const QString& text);
};

}  // namespace place_finder
