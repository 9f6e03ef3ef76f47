// For the tests: the widget of a form or a control.

#include "framework/linux/native.h"
#include "framework/linux/qt/qt_window.h"

QWidget *framework::widgetOf(TForm &form)
{
    return widgetOfView(viewOf(form));
}

QWidget *framework::widgetOf(TControl &control)
{
    return widgetOfView(viewOf(control));
}
