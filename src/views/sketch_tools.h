#pragma once
// The editor of point obstacles and drawn shapes: name, type, position and
// heights, obstacle radius and material, wind-turbine rotor, colour and note.
// It returns a whole obstacle record or a whole GeoJSON feature and keeps nothing.

#include "utils/json_text.h"
#include "views/editor_dialogs.h"

#include <QDialog>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace number_field {
class SayiKutusu;
}

namespace sketch_tools {

struct ObstacleMaterial {
    std::string key;
    QString name;
    double loss_db;
    QString color;
};

// The building materials of obstacles, in table order.
extern const std::vector<ObstacleMaterial> OBSTACLE_MATERIALS;
// The material of a key, or none.
const ObstacleMaterial* malzeme(const std::string& key);

// ObstacleRecord keys, in the order the editor writes them: id, type, name, lat,
// lon, alt_msl, height, radius, material, loss_db, color, note, and for a wind
// turbine blade_length and rpm.
using ObstacleRecord = Json;

class FeatureEditDialog : public QDialog {
    Q_OBJECT
public:
    // Combo label -> type key, and type key -> combo index.
    static const std::map<QString, std::string>& type_map();
    static const std::map<std::string, int>& t_map_inv();

    // `obj_data`: an obstacle record or a drawn feature to edit. An obstacle
    // record opens the point form whatever `is_point_obstacle` says.
    explicit FeatureEditDialog(QWidget* parent = nullptr, bool is_point_obstacle = false, const Json& points = Json(),
                               const Json& props = Json(), double lat = 0.0, double lon = 0.0, double alt = 0.0,
                               const Json& obj_data = Json());

    // The record built on OK: an ObstacleRecord (point form) or a feature; none before.
    std::optional<Json> get_data() const { return result_data; }

    void _toggle_fields();
    void _on_type_changed(const QString& text);
    void choose_color();
    void _on_accept();

    bool is_point_obstacle = false;
    Json points = Json::array();
    Json props = Json::object();
    QString selected_color;
    double lat = 0.0, lon = 0.0, alt = 0.0;
    std::optional<Json> result_data;

    QLineEdit* txt_name = nullptr;
    QComboBox* cmb_type = nullptr;
    QWidget* w_geom = nullptr;
    number_field::SayiKutusu* txt_lat = nullptr;
    number_field::SayiKutusu* txt_lon = nullptr;
    number_field::SayiKutusu* txt_alt = nullptr;
    QDoubleSpinBox* sp_height = nullptr;
    QLabel* lbl_radius = nullptr;
    number_field::SayiKutusu* txt_radius = nullptr;
    QHBoxLayout* w_turbine_layout = nullptr;
    QLabel* lbl_blade = nullptr;
    QDoubleSpinBox* sp_blade = nullptr;
    QLabel* lbl_rpm = nullptr;
    QDoubleSpinBox* sp_rpm = nullptr;
    QLabel* w_drawing_geo = nullptr;
    QPushButton* btn_color = nullptr;
    QComboBox* cmb_material = nullptr;
    QTextEdit* txt_note = nullptr;

private:
    void _renk_dugmesi();
    // The stored object's fields as the form opened on them (an edit only):
    // what nobody changed goes back as stored, or stays absent.
    editor_dialogs::KeptFields _kept;
    bool _editing = false;
    QString _shown(const std::string& key) const;
    void _give_back(Json& rec) const;
};

using DrawingDialog = FeatureEditDialog;

}  // namespace sketch_tools
