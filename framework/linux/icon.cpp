// The program's icon.

#include "framework/linux/qt_internal.h"

#include <QPainter>
#include <QPixmap>

// The program's icon: a sweep of echo rings around a host, drawn rather than shipped.
QIcon framework::mainIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 64, 96));
    painter.drawEllipse(QRectF(1, 1, 30, 30));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(80, 230, 120), 2));
    for (const int radius : {6, 10, 14})
        painter.drawArc(QRectF(16 - radius, 16 - radius, 2 * radius, 2 * radius), 20 * 16, 50 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 250));
    painter.drawEllipse(QRectF(13, 13, 6, 6));
    painter.end();
    return QIcon(pixmap);
}
