#include "views/sketch_tools.h"

#include "views/skin_control.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/record_edit.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"
#include "views/number_field.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace sketch_tools {

using number_field::SayiKutusu;

const std::vector<ObstacleMaterial> OBSTACLE_MATERIALS = {
    {"betonarme", QStringLiteral("Reinforced Concrete"), 15.0, QStringLiteral("#7F8C8D")},
    {"tugla", QStringLiteral("Brick"), 5.0, QStringLiteral("#C0392B")},
    {"cam_metal", QStringLiteral("Modern Glass/Metal"), 30.0, QStringLiteral("#3498DB")},
    {"ahsap", QStringLiteral("Wood Structure"), 2.0, QStringLiteral("#D35400")},
};

const ObstacleMaterial* malzeme(const std::string& key) {
    for (const auto& m : OBSTACLE_MATERIALS)
        if (m.key == key) return &m;
    return nullptr;
}

namespace {

const QString kGeneral = QStringLiteral("General Marking");
const QString kRestricted = QStringLiteral("Restricted Area");
const QString kObstacle = QStringLiteral("Obstacle");
const QString kTurbine = QStringLiteral("Wind Turbine");

// The properties the form shows of a drawn shape.
const std::vector<std::string> kShapeFormKeys = {"name", "color",  "extrudedHeight", "alt_msl", "type",        "note",
                                                 "radius", "material", "loss_db",     "blade_length", "rpm"};

constexpr double kNoMaterialLossDb = 15.0;
constexpr double kTurbineLossDb = 20.0;

QString q(const std::string& s) { return QString::fromStdString(s); }

SayiKutusu* spin(QWidget* owner, double lo, double hi, const Json& stored, double fallback, const QString& label) {
    auto* b = new SayiKutusu(label, {.en_az = lo, .en_cok = hi}, owner);
    // A stored value out of range is held at the nearest bound and said when the dialog opens.
    b->verileni_al(stored, number_field::sayi_metni(fallback));
    return b;
}

}  // namespace

const std::map<QString, std::string>& FeatureEditDialog::type_map() {
    static const std::map<QString, std::string> m = {
        {kGeneral, "polygon"}, {kRestricted, "restricted"}, {kObstacle, "obstacle"}, {kTurbine, "wind_turbine"}};
    return m;
}

const std::map<std::string, int>& FeatureEditDialog::t_map_inv() {
    static const std::map<std::string, int> m = {{"polygon", 0}, {"restricted", 1}, {"obstacle", 2}, {"wind_turbine", 3}};
    return m;
}

FeatureEditDialog::FeatureEditDialog(QWidget* parent, bool is_point_obstacle_, const Json& points_, const Json& props_,
                                     double lat_, double lon_, double alt_, const Json& obj_data)
    : QDialog(parent), is_point_obstacle(is_point_obstacle_) {
    const bool editing = obj_data.is_object() && !obj_data.empty();
    if (editing && values::text_of(values::member(obj_data, "type")) == "obstacle") is_point_obstacle = true;
    if (points_.is_array() && !points_.empty()) points = points_;
    if (props_.is_object() && !props_.empty()) props = props_;
    if (editing) {
        const Json& inner = values::member(obj_data, "properties");
        props = is_point_obstacle ? obj_data : (inner.is_object() ? inner : Json::object());
    }
    const char* kim = is_point_obstacle ? "Engel" : "Çizim";
    const Json& color = values::member(props, "color");
    selected_color = color.is_null() ? (is_point_obstacle ? QStringLiteral("#7F8C8D") : QStringLiteral("#FF0000"))
                                     : q(values::text_of(color));
    lat = editor_dialogs::kayit_sayisi(props, "lat", lat_, kim);
    lon = editor_dialogs::kayit_sayisi(props, "lon", lon_, kim);
    alt = editor_dialogs::kayit_sayisi(props, "alt_msl", alt_, kim);

    setWindowTitle(QString::fromUtf8(is_point_obstacle ? "🏢 " : "✏️ ") +
                   (editing ? QStringLiteral("Edit Object") : QStringLiteral("Add Object")));
    setMinimumWidth(380);

    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    lay->addLayout(form);

    txt_name = new QLineEdit(values::shown(values::text_of(values::member(props, "name"))), this);
    txt_name->setPlaceholderText(QStringLiteral("e.g.: Skyscraper, Restricted Area..."));
    form->addRow(QStringLiteral("Object Name:"), txt_name);

    cmb_type = new QComboBox(this);
    cmb_type->addItems({kGeneral, kRestricted, kObstacle, kTurbine});
    {
        const Json& t = values::member(props, "type");
        const std::string key = t.is_null() ? std::string(is_point_obstacle ? "obstacle" : "polygon") : values::text_of(t);
        const auto it = t_map_inv().find(key);
        cmb_type->setCurrentIndex(it == t_map_inv().end() ? 0 : it->second);
    }
    form->addRow(QStringLiteral("Type:"), cmb_type);

    w_geom = new QWidget(this);
    auto* geom = new QFormLayout(w_geom);
    geom->setContentsMargins(0, 0, 0, 0);
    geom->setLabelAlignment(Qt::AlignRight);

    auto* centre = new QHBoxLayout;
    txt_lat = new SayiKutusu(QStringLiteral("Latitude"), {.en_az = -90, .en_cok = 90, .ondalik = 6, .adim = 0.001}, w_geom);
    txt_lon = new SayiKutusu(QStringLiteral("Longitude"), {.en_az = -180, .en_cok = 180, .ondalik = 6, .adim = 0.001}, w_geom);
    // As stored: what a box cannot take as it is, it says when the dialog opens.
    txt_lat->verileni_al(values::member(props, "lat"), QString::number(lat_, 'f', 6));
    txt_lon->verileni_al(values::member(props, "lon"), QString::number(lon_, 'f', 6));
    centre->addWidget(new QLabel(QStringLiteral("Latitude:"), w_geom));
    centre->addWidget(txt_lat);
    centre->addWidget(new QLabel(QStringLiteral("Longitude:"), w_geom));
    centre->addWidget(txt_lon);
    // A drawn shape's centre is shown, never written back.
    txt_lat->setEnabled(is_point_obstacle);
    txt_lon->setEnabled(is_point_obstacle);
    geom->addRow(QStringLiteral("Center Location:"), centre);

    auto* dims = new QHBoxLayout;
    txt_alt = new SayiKutusu(QStringLiteral("Terrain (MSL)"), {.en_az = -1000, .en_cok = 100000, .ondalik = 1, .adim = 1},
                             w_geom);
    txt_alt->verileni_al(values::member(props, "alt_msl"), QString::number(alt_, 'f', 1));
    sp_height = is_point_obstacle ? spin(w_geom, 0, 5000, values::member(props, "height"), 50.0, QStringLiteral("3D Height/Extrusion"))
                                  : spin(w_geom, 0, 5000, values::member(props, "extrudedHeight"), 0.0,
                                         QStringLiteral("3D Height/Extrusion"));
    lbl_radius = new QLabel(QStringLiteral("Radius (m):"), w_geom);
    txt_radius = new SayiKutusu(QStringLiteral("Radius (m)"), {.en_az = 0, .en_cok = 100000, .ondalik = 1, .adim = 1}, w_geom);
    txt_radius->verileni_al(values::member(props, "radius"), QStringLiteral("15"));
    txt_radius->setEnabled(is_point_obstacle);
    dims->addWidget(new QLabel(QStringLiteral("Terrain (MSL):"), w_geom));
    dims->addWidget(txt_alt);
    dims->addWidget(new QLabel(QStringLiteral("3D Height/Extrusion:"), w_geom));
    dims->addWidget(sp_height);
    dims->addWidget(lbl_radius);
    dims->addWidget(txt_radius);
    geom->addRow(QStringLiteral("Dimensions:"), dims);

    w_turbine_layout = new QHBoxLayout;
    lbl_blade = new QLabel(QStringLiteral("Blade L. (m):"), w_geom);
    sp_blade = spin(w_geom, 0, 500, values::member(props, "blade_length"), 60.0, QStringLiteral("Blade Length"));
    lbl_rpm = new QLabel(QStringLiteral("RPM:"), w_geom);
    sp_rpm = spin(w_geom, 0, 100, values::member(props, "rpm"), 15.0, QStringLiteral("RPM"));
    w_turbine_layout->addWidget(lbl_blade);
    w_turbine_layout->addWidget(sp_blade);
    w_turbine_layout->addWidget(lbl_rpm);
    w_turbine_layout->addWidget(sp_rpm);
    geom->addRow(QStringLiteral("Turbine Data:"), w_turbine_layout);

    w_drawing_geo = new QLabel(QStringLiteral("This object is a vector polygon/zone with ") +
                                   QString::number(points.size()) + QStringLiteral(" vertices."),
                               w_geom);
    w_drawing_geo->setStyleSheet(QStringLiteral("color: #666; font-style: italic;"));
    w_drawing_geo->setVisible(!is_point_obstacle);
    geom->addRow(w_drawing_geo);
    form->addRow(w_geom);

    auto* color_row = new QHBoxLayout;
    btn_color = new QPushButton(QStringLiteral("Choose Color"), this);
    btn_color->setAutoDefault(false);
    _renk_dugmesi();
    connect(btn_color, &QPushButton::clicked, this, [this] { guard::run("Renk seçilemedi: ", [&] { choose_color(); }); });
    color_row->addWidget(btn_color);
    color_row->addStretch(1);
    form->addRow(QStringLiteral("Color:"), color_row);

    cmb_material = new QComboBox(this);
    for (const auto& m : OBSTACLE_MATERIALS)
        cmb_material->addItem(m.name + QStringLiteral(" (-") + q(json_text::repr(m.loss_db)) + QStringLiteral(" dB Loss)"),
                              q(m.key));
    {
        const std::string want = values::text_of(values::member(props, "material"));
        const int i = want.empty() ? -1 : cmb_material->findData(q(want));
        cmb_material->setCurrentIndex(i >= 0 ? i : 0);
    }
    form->addRow(QStringLiteral("Material:"), cmb_material);

    txt_note = new QTextEdit(this);
    txt_note->setAcceptRichText(false);
    txt_note->setPlaceholderText(QStringLiteral("Additional info, notes..."));
    txt_note->setPlainText(q(values::text_of(values::member(props, "note"))));
    txt_note->setMaximumHeight(60);
    form->addRow(QStringLiteral("Note:"), txt_note);

    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(bb, &QDialogButtonBox::accepted, this, [this] { guard::run("Nesne kaydedilemedi: ", [&] { _on_accept(); }); });
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(bb);

    const QVariantMap pal = skin_control::get_palette();
    auto role = [&](const char* k, const char* fallback) { return pal.value(k, QString(fallback)).toString(); };
    setStyleSheet(QStringLiteral("QLabel { font-weight: bold; } "
                                 "QLineEdit, QTextEdit, QComboBox, QDoubleSpinBox { border: 1px solid %1; border-radius: "
                                 "4px; padding: 4px; background: %2; color: %3; }")
                      .arg(role("border_light", "#cccccc"), role("input_bg", "#fafafa"), role("window_fg", "#333333")));

    connect(cmb_type, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { guard::run("Nesne tipi değiştirilemedi: ", [&] { _on_type_changed(t); }); });
    _toggle_fields();
    adjustSize();
    _editing = editing;
    if (editing) {
        const std::pair<const char*, const SayiKutusu*> boxed[] = {
            {"lat", txt_lat},       {"lon", txt_lon},       {"alt_msl", txt_alt},
            {"height", static_cast<const SayiKutusu*>(sp_height)},
            {"extrudedHeight", static_cast<const SayiKutusu*>(sp_height)},
            {"radius", txt_radius}, {"blade_length", static_cast<const SayiKutusu*>(sp_blade)},
            {"rpm", static_cast<const SayiKutusu*>(sp_rpm)}};
        for (const auto& [key, box] : boxed) {
            const Json& v = values::member(props, key);
            // Held at a bound, or shown as read from a value that is no number: the box's value is taken.
            if (box->tutuyor() || box->okunamiyor() || (props.contains(key) && !v.is_number())) continue;
            _kept.keep(key, _shown(key), v.is_number() ? std::optional<Json>(v) : std::nullopt);
        }
        for (const char* key : {"name", "type", "color", "material", "note"})
            _kept.keep(key, _shown(key), props.contains(key) ? std::optional<Json>(props[key]) : std::nullopt);
    }
}

QString FeatureEditDialog::_shown(const std::string& key) const {
    if (key == "name") return txt_name->text();
    if (key == "type") return QString::number(cmb_type->currentIndex());
    if (key == "color") return selected_color;
    if (key == "material") return QString::number(cmb_material->currentIndex());
    if (key == "note") return txt_note->toPlainText();
    if (key == "lat") return txt_lat->text();
    if (key == "lon") return txt_lon->text();
    if (key == "alt_msl") return txt_alt->text();
    if (key == "height" || key == "extrudedHeight") return sp_height->text();
    if (key == "radius") return txt_radius->text();
    if (key == "blade_length") return sp_blade->text();
    if (key == "rpm") return sp_rpm->text();
    return QString();
}

void FeatureEditDialog::_give_back(Json& rec) const {
    const bool type_same = _kept.untouched("type", _shown("type"));
    const bool material_same = _kept.untouched("material", _shown("material"));
    for (const char* key : {"name", "type", "color", "note", "lat", "lon", "alt_msl", "height", "extrudedHeight"})
        if (rec.contains(key)) _kept.give_back(rec, key, _shown(key));
    // What one type has and another lacks follows the type as it was.
    for (const char* key : {"radius", "blade_length", "rpm"})
        if (rec.contains(key) && type_same) _kept.give_back(rec, key, _shown(key));
    if (type_same && material_same) {
        if (rec.contains("material")) _kept.give_back(rec, "material", _shown("material"));
        // The loss comes from the type and the material: stored, it stays; absent, it stays absent.
        if (rec.contains("loss_db")) {
            if (props.contains("loss_db"))
                rec["loss_db"] = props["loss_db"];
            else
                rec.erase("loss_db");
        }
    }
}

void FeatureEditDialog::_on_type_changed(const QString& /*text*/) { _toggle_fields(); }

void FeatureEditDialog::_toggle_fields() {
    const QString t = cmb_type->currentText();
    const bool turbine = t == kTurbine;
    cmb_material->setEnabled(t == kObstacle);
    sp_blade->setEnabled(turbine);
    sp_rpm->setEnabled(turbine);
    // Only a wind turbine touches the radius: once on, it stays on.
    if (turbine) txt_radius->setEnabled(true);
}

void FeatureEditDialog::_renk_dugmesi() {
    btn_color->setStyleSheet(QStringLiteral("background-color: ") + selected_color +
                             QStringLiteral("; color: white; font-weight: bold;"));
}

void FeatureEditDialog::choose_color() {
    const QColor c = QColorDialog::getColor(Qt::red, this);
    if (!c.isValid()) return;
    selected_color = c.name(QColor::HexRgb).toLower();
    _renk_dugmesi();
}

void FeatureEditDialog::_on_accept() {
    if (number_field::tamamdan_once_soyle(this)) return;
    const QString name = txt_name->text().trimmed();
    if (is_point_obstacle && name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Please enter a name for the obstacle."));
        txt_name->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (auto m = editor_dialogs::ad_sorunu(QStringLiteral("Object Name"), name, name_rule::Kind::record)) {
        QMessageBox::warning(this, QStringLiteral("Invalid Value"), *m);
        txt_name->setFocus(Qt::OtherFocusReason);
        return;
    }
    using editor_dialogs::kutu_degeri;
    double p_lat = 0, p_lon = 0, p_alt = 0, p_radius = 0;
    const double p_height = sp_height->value();
    if (is_point_obstacle) {
        const auto a = kutu_degeri(txt_lat), b = kutu_degeri(txt_lon), c = kutu_degeri(txt_alt), r = kutu_degeri(txt_radius);
        if (!a || !b || !c || !r) {
            QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Please enter numeric values in the correct format."));
            return;
        }
        p_lat = *a, p_lon = *b, p_alt = *c, p_radius = *r;
    }
    const auto tk = type_map().find(cmb_type->currentText());
    const std::string type = tk == type_map().end() ? std::string("polygon") : tk->second;
    const ObstacleMaterial* mat = type == "obstacle" ? malzeme(cmb_material->currentData().toString().toStdString()) : nullptr;
    const std::string note = txt_note->toPlainText().trimmed().toStdString();

    if (is_point_obstacle) {
        const std::string id = props.contains("id") && !values::is_blank(props["id"])
                                   ? values::text_of(props["id"])
                                   : helpers::uuid_hex8();
        Json r = Json::object();
        r["id"] = id;
        r["type"] = type;
        r["name"] = name.toStdString();
        r["lat"] = p_lat;
        r["lon"] = p_lon;
        r["alt_msl"] = p_alt;
        r["height"] = p_height;
        r["radius"] = p_radius;
        r["material"] = mat ? Json(mat->key) : Json();
        r["loss_db"] = mat ? mat->loss_db : kNoMaterialLossDb;
        r["color"] = selected_color.toStdString();
        r["note"] = note;
        if (type == "wind_turbine") {
            r["blade_length"] = sp_blade->value();
            r["rpm"] = sp_rpm->value();
            r["loss_db"] = kTurbineLossDb;
        }
        if (_editing) _give_back(r);
        result_data = r;
    } else {
        Json pr = Json::object();
        pr["name"] = name.isEmpty() ? std::string("New Drawing") : name.toStdString();
        pr["color"] = selected_color.toStdString();
        pr["extrudedHeight"] = p_height;
        pr["alt_msl"] = kutu_degeri(txt_alt).value_or(alt);
        pr["type"] = type;
        pr["note"] = note;
        if (type == "obstacle" || type == "wind_turbine") pr["radius"] = kutu_degeri(txt_radius).value_or(0.0);
        if (type == "obstacle") {
            pr["material"] = mat ? Json(mat->key) : Json();
            pr["loss_db"] = mat ? mat->loss_db : kNoMaterialLossDb;
        }
        if (type == "wind_turbine") {
            pr["blade_length"] = sp_blade->value();
            pr["rpm"] = sp_rpm->value();
            pr["loss_db"] = kTurbineLossDb;
        }
        if (_editing) {
            _give_back(pr);
            // A property the form does not show stays as stored.
            pr = record_edit::over(props, pr, kShapeFormKeys);
        }
        const std::string id = props.contains("id") && !values::is_blank(props["id"])
                                   ? values::text_of(props["id"])
                                   : helpers::uuid4_text();
        Json coords = Json::array();
        if (!points.empty()) coords.push_back(points);
        result_data = Json{{"id", id},
                           {"type", "Feature"},
                           {"geometry", Json{{"type", "Polygon"}, {"coordinates", coords}}},
                           {"properties", pr}};
    }
    accept();
}

}  // namespace sketch_tools
