#include "InputHold.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

// What the operator does with mouse, keyboard, pen or touch.
bool IsUserInput(const QEvent &event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// The close box of a window or dialog. Qt delivers a window that the program closes itself by
// the same road, so this holds only for windows that the operator could close: not for popups
// and tool tips, which close themselves.
bool IsCloseBox(QObject *target, const QEvent &event)
{
    if (event.type() != QEvent::Close)
        return false;
    Qt::WindowType type = Qt::Widget;
    if (target->isWidgetType())
        type = static_cast<QWidget *>(target)->windowType();
    else if (auto *window = qobject_cast<QWindow *>(target))
        type = window->type();
    return type == Qt::Window || type == Qt::Dialog;
}

} // namespace

InputHold::InputHold(std::function<void()> beforeInput, QObject *parent)
    : QObject(parent)
    , m_beforeInput(std::move(beforeInput))
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

InputHold::~InputHold()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void InputHold::Begin()
{
    if (m_depth++ > 0)
        return;
    m_modalAtBegin = QApplication::activeModalWidget();
}

void InputHold::End()
{
    if (m_depth == 0 || --m_depth > 0)
        return;
    m_modalAtBegin = nullptr;
}

bool InputHold::inBoxOpenedSinceBegin(QObject *target) const
{
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == m_modalAtBegin)
        return false;
    // The nearest widget or window that the event is for (a shortcut's or action's owner).
    for (QObject *object = target; object != nullptr; object = object->parent()) {
        if (object->isWidgetType()) {
            // The box itself, or a popup that one of its controls opened.
            for (QWidget *window = static_cast<QWidget *>(object)->window(); window != nullptr;
                 window = window->parentWidget() ? window->parentWidget()->window() : nullptr) {
                if (window == modal)
                    return true;
            }
            return false;
        }
        if (auto *window = qobject_cast<QWindow *>(object)) {
            for (; window != nullptr; window = window->transientParent()) {
                if (window == modal->windowHandle())
                    return true;
            }
            return false;
        }
    }
    return false;
}

bool InputHold::eventFilter(QObject *watched, QEvent *event)
{
    if (!(IsUserInput(*event) || IsCloseBox(watched, *event)))
        return QObject::eventFilter(watched, event);
    if (m_depth == 0 || inBoxOpenedSinceBegin(watched)) {
        if (m_beforeInput)
            m_beforeInput();
        return QObject::eventFilter(watched, event);
    }
    // Dropped. An accepted override keeps the key from being tried as a shortcut at all; an
    // ignored close event leaves the window open.
    if (event->type() == QEvent::ShortcutOverride)
        event->accept();
    else if (event->type() == QEvent::Close)
        event->ignore();
    return true;
}
