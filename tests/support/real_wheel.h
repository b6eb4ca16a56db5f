#pragma once
// A wheel notch as the window system delivers it: to the top-level window at
// a global position, spontaneous, so that Qt routes it to the widget under the
// pointer, gives wheel focus first and passes an ignored wheel on to the
// parents, as it does for a real mouse. (An event sent to the widget itself
// does none of that.)

#include <QApplication>
#include <QRegion>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace real_wheel {

// `notches` turns (negative: down, toward the user) over the centre of the
// part of `over` that can be seen.
inline void turn(QWidget* over, int notches = -1) {
    QWidget* top = over->window();
    QWindow* handle = top->windowHandle();
    const QRect seen = over->visibleRegion().boundingRect();
    const QPoint global = over->mapToGlobal(seen.isEmpty() ? over->rect().center() : seen.center());
    const QPointF local = handle ? QPointF(handle->mapFromGlobal(global)) : QPointF(top->mapFromGlobal(global));
    for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
        QWheelEvent e(local, QPointF(global), QPoint(), QPoint(0, notches < 0 ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&e);
        if (handle)
            qApp->notify(handle, &e);
        else
            qApp->notify(top, &e);
    }
}

}  // namespace real_wheel
