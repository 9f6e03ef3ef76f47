// The standard error box over Qt: a modal QMessageBox, or standard error where nobody could
// press OK.

#include "forms.h"

#include "framework_internal.h"
#include "linux/native.h"

#include <QMessageBox>

#include <cstdio>

void framework::showErrorBox(const std::string &title, const std::string &text)
{
    if (isHeadless()) {
        // Nobody could press OK: the message goes to standard error and the program ends.
        eraseTerminalProgress();
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        endProcess(1);
    }
    QWidget *owner = mainForm() ? widgetOf(*mainForm()) : nullptr;
    QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(title),
                    QString::fromLocal8Bit(text), QMessageBox::Ok, owner);
    box.exec();
}
