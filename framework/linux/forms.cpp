// The form over Qt: a top-level QWidget that reports activation and close.

#include "forms.h"

#include "framework_internal.h"
#include "linux/native.h"
#include "linux/qt_internal.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QWidget>

namespace {

Qt::CursorShape cursorShapeOf(TCursor cursor)
{
    switch (cursor) {
    case crDefault:
        return Qt::ArrowCursor;
    case crHourGlass:
        return Qt::WaitCursor;
    }
    return Qt::ArrowCursor;
}

} // namespace

void framework::applyCursor(QWidget &widget, TCursor cursor)
{
    if (cursor == crDefault)
        widget.unsetCursor();
    else
        widget.setCursor(cursorShapeOf(cursor));
}

namespace {

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm &form) : m_form(form) {}

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::WindowActivate && m_form.OnActivate)
            framework::runGuarded([this] { m_form.OnActivate(&m_form); });
        return handled;
    }

    void closeEvent(QCloseEvent *event) override
    {
        event->accept();
        if (framework::mainForm() == &m_form)
            framework::endMessageLoop();
    }

private:
    TForm &m_form;
};

} // namespace

struct TForm::Impl {
    std::unique_ptr<FormWidget> widget;
    bool fixedSize = false;
};

TForm::TForm() : m_impl(std::make_unique<Impl>())
{
    m_impl->widget = std::make_unique<FormWidget>(*this);
    m_impl->widget->setAttribute(Qt::WA_QuitOnClose, false);
}

TForm::~TForm() = default;

void TForm::SetCaption(const std::string &caption)
{
    m_impl->widget->setWindowTitle(QString::fromLocal8Bit(caption));
}

void TForm::SetPosition(int left, int top)
{
    // The frame's corner, as designed; no centring.
    m_impl->widget->move(left, top);
}

void TForm::SetClientSize(int width, int height)
{
    if (m_impl->fixedSize)
        m_impl->widget->setFixedSize(width, height);
    else
        m_impl->widget->resize(width, height);
}

int TForm::ClientWidth() const
{
    return m_impl->widget->width();
}

int TForm::ClientHeight() const
{
    return m_impl->widget->height();
}

void TForm::SetClientHeight(int height)
{
    SetClientSize(ClientWidth(), height);
}

void TForm::SetFixedSingleBorder()
{
    QWidget &widget = *m_impl->widget;
    widget.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    m_impl->fixedSize = true;
    widget.setFixedSize(widget.size());
}

void TForm::SetCursor(TCursor cursor)
{
    framework::applyCursor(*m_impl->widget, cursor);
}

void TForm::SetFont(const std::string &name, int heightPixels)
{
    const QString family = QString::fromLocal8Bit(name);
    QFont font;
    if (QFontDatabase::hasFamily(family)) {
        font.setFamily(family);
    } else {
        // "MS Sans Serif" is a Windows bitmap font; the nearest thing everywhere is the
        // desktop's sans-serif.
        font.setFamily(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    if (heightPixels > 0)
        font.setPixelSize(heightPixels);
    m_impl->widget->setFont(font);
}

void TForm::SetIconResource(const std::string &name)
{
    if (name != "MAINICON")
        throw Exception("Resource " + name + " not found");
    m_impl->widget->setWindowIcon(framework::mainIcon());
}

void TForm::Repaint()
{
    m_impl->widget->repaint();
}

void TForm::Close()
{
    FormWidget &widget = *m_impl->widget;
    // Closing the main form ends the loop even if the window system refused the close.
    if (!widget.close() && framework::mainForm() == this)
        framework::endMessageLoop();
}

QWidget *framework::widgetOf(TForm &form)
{
    return framework::Access::impl(form).widget.get();
}
