// The layer tool against the real layer dock: what the assistant switches
// changes the items, the page scripts and the feeds exactly as the user's
// clicks on the same items do in a second dock.

#include "ai_agent/tools_layers.h"
#include "server/account_control.h"
#include "views/overlay_panel.h"
#include "window/window_tool_host.h"

#include <QTreeWidgetItem>
#include <QtTest>

#include <memory>

using overlay_panel::MapLayersDock;

namespace {

// A window holding a layer dock and the satellite feed behind it.
class FeedWindow : public QWidget, public LiveFeedHost {
public:
    bool sat = false;
    int sat_starts = 0, sat_stops = 0;
    std::optional<bool> satellite_tracking_active() const override { return sat; }
    void _start_satellite_tracking() override {
        ++sat_starts;
        sat = true;
    }
    void _stop_satellite_tracking() override {
        ++sat_stops;
        sat = false;
    }
};

// The window as the tool sees it, answering from its dock as the window does.
struct DockHost : ToolHost {
    QDockWidget* dock = nullptr;
    std::optional<std::vector<LayerPanelItem>> layer_panel_items() const override {
        return window_tool_host::dock_layer_items(dock);
    }
    std::optional<bool> layer_checked(const std::string& id) const override {
        return window_tool_host::dock_layer_checked(dock, id);
    }
    bool set_layer_checked(const std::string& id, bool on) override {
        return window_tool_host::dock_set_layer_checked(dock, id, on);
    }
};

struct Side {
    FeedWindow window;
    QStringList scripts;
    std::unique_ptr<MapLayersDock> dock;
    Side() {
        dock = std::make_unique<MapLayersDock>(&window, [this](const QString& s) { scripts << s; },
                                               [] { return Json::array(); });
        scripts.clear();
    }
    void click(const QString& id, bool on) {
        dock->layer_items.value(id)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    QStringList checked() const {
        QStringList out;
        for (const auto& [id, item] : dock->layer_items.entries())
            if (item && item->checkState(0) == Qt::Checked) out << id;
        return out;
    }
};

}  // namespace

class TestAiLayersDock : public QObject {
    Q_OBJECT

private slots:
    void init() {
        auto& ac = account_control::account_control();
        ac.current_user = "deneme";
        ac._oturum = Json{{"username", "deneme"}, {"role", "admin"}, {"permissions", Json::array()}};
    }

    void tool_switches_as_clicks_do() {
        Side tool, user;
        DockHost host;
        host.dock = tool.dock.get();

        QCOMPARE(tools::toggle_layer(host, Json{{"layer", "hava durumu"}, {"on", true}}),
                 (Json{{"layer", "Hava Durumu (OWM)"}, {"on", true}, {"changed", 3}, {"already", 0}}));
        for (const char* id : {"clouds", "precipitation", "temperature"}) user.click(id, true);
        QVERIFY(!tool.scripts.isEmpty());
        QCOMPARE(tool.scripts, user.scripts);
        QCOMPARE(tool.checked(), user.checked());

        tool.scripts.clear();
        user.scripts.clear();
        QCOMPARE(tools::toggle_layer(host, Json{{"layer", "uydu"}, {"on", true}})["changed"], Json(4));
        for (const char* id : {"satellite:leo", "satellite:meo", "satellite:geo", "satellite:heo"}) user.click(id, true);
        QCOMPARE(tool.window.sat_starts, 1);
        QCOMPARE(tools::toggle_layer(host, Json{{"layer", "uydu"}, {"on", false}})["changed"], Json(4));
        for (const char* id : {"satellite:leo", "satellite:meo", "satellite:geo", "satellite:heo"}) user.click(id, false);
        QCOMPARE(tool.scripts, user.scripts);
        QCOMPARE(tool.checked(), user.checked());
        QCOMPARE(tool.window.sat_starts, user.window.sat_starts);
        QCOMPARE(tool.window.sat_stops, 1);
        QVERIFY(!tool.window.sat);

        // A satellite group before any satellite data: nothing listed yet.
        const Json early = tools::toggle_layer(host, Json{{"layer", "Starlink"}, {"on", true}});
        QVERIFY(early["error"].get<std::string>().find("henüz listelenmedi") != std::string::npos);
    }

    void panel_texts_reach_the_tool() {
        Side side;
        DockHost host;
        host.dock = side.dock.get();
        // "İl sınırları" is an alias; the panel's English text is found through the item search.
        QCOMPARE(tools::toggle_layer(host, Json{{"layer", "İl sınırları"}, {"on", true}})["layer"], Json("İl Sınırları"));
        QCOMPARE(tools::toggle_layer(host, Json{{"layer", "Railways"}, {"on", true}})["layer"], Json("Railways"));
        QVERIFY(side.checked().contains("vektor:il") && side.checked().contains("vektor:demiryolu"));

        DockHost none;
        QCOMPARE(tools::toggle_layer(none, Json{{"layer", "bulutlar"}, {"on", true}}),
                 (Json{{"error", "Katman paneli kullanılamıyor."}}));
    }
};

QTEST_MAIN(TestAiLayersDock)
#include "test_ai_layers_dock.moc"
