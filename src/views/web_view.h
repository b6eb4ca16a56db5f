#pragma once
// The program's web views (the globe, the document viewer): the page shows the
// program's own menus only; the engine's menu (Back, Reload, View source...)
// would let a right-click reload or leave the page.

class QWidget;
class QWebEngineView;

namespace web_view {

// A web view child of `parent` that never opens the engine's context menu.
QWebEngineView* program_view(QWidget* parent);

}  // namespace web_view
