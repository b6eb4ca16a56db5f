#pragma once
// The ASTERIX simulator dock. The simulator is not part of this build; the
// dock and its signals exist so the window wires them.

#include "utils/json_text.h"

#include <QDockWidget>

class AsterixDockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit AsterixDockWidget(QWidget* parent = nullptr);

signals:
    void simToggled(bool calistir);
    void configChanged(const Json& delta);
    void clockChanged(const QString& baslangic, double hiz);
    void flightSaved(const Json& ucus);
    void flightDeleted(const QString& fid);
    void flightsImportRequested(const Json& ucuslar);
    void rebuildRequested(int tohum);
    void resetRequested(const QString& kapsam);
    void requestPickPoint();
    void requestDrawRoute();
    void waypointsChanged(const Json& noktalar);
    void refreshRequested();
};
