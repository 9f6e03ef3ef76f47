// The program's icon: the picture of packaging/trelvano.svg, as the Debian package and the
// Windows resource show it.

#include "framework/linux/qt/qt_window.h"

#include <QImage>
#include <QPixmap>

QIcon framework::mainIcon()
{
    // QImage only borrows the bytes; the pixmap copies them.
    const QImage image(kMainIconPixels, kMainIconSize, kMainIconSize, kMainIconSize * 4,
                       QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image));
}
