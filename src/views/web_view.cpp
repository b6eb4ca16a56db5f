#include "views/web_view.h"

#include <QWebEngineView>

namespace web_view {

QWebEngineView* program_view(QWidget* parent) {
    auto* v = new QWebEngineView(parent);
    // Prevent, not NoContextMenu: the request must not travel on to the window either.
    v->setContextMenuPolicy(Qt::PreventContextMenu);
    return v;
}

}  // namespace web_view
