#include "ControlTable.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QWidget *Make(QLabel *&member, const QString &caption, QWidget *window)
{
    return member = new QLabel(caption, window);
}

QWidget *Make(QLineEdit *&member, const QString &caption, QWidget *window)
{
    return member = new QLineEdit(caption, window);
}

QWidget *Make(QPushButton *&member, const QString &caption, QWidget *window)
{
    member = new QPushButton(caption, window);
    // In a dialog a default button would take Enter from every field of the dialog.
    member->setAutoDefault(false);
    PressOnEnter(member);
    return member;
}

void Settle(QWidget *control, const char *name, const QRect &place, int tab, Setting setting,
            std::vector<QWidget *> &focusOrder)
{
    control->setObjectName(QString::fromLatin1(name));
    // The window font is chosen so that every label's caption fits the place given here.
    control->setGeometry(place);
    control->setEnabled(setting == Setting::Enabled);
    if (tab == NoFocus)
        control->setFocusPolicy(Qt::NoFocus);
    else
        focusOrder[static_cast<std::size_t>(tab)] = control;
}

void PairWithBuddy(QWidget &window, const char *label, const char *control)
{
    auto *caption
        = window.findChild<QLabel *>(QString::fromLatin1(label), Qt::FindDirectChildrenOnly);
    auto *buddy
        = window.findChild<QWidget *>(QString::fromLatin1(control), Qt::FindDirectChildrenOnly);
    if (caption && buddy)
        caption->setBuddy(buddy);
}

void ChainFocus(const std::vector<QWidget *> &focusOrder)
{
    for (std::size_t i = 0; i + 1 < focusOrder.size(); ++i)
        QWidget::setTabOrder(focusOrder[i], focusOrder[i + 1]);
    if (!focusOrder.empty())
        focusOrder.front()->setFocus();
}

void PlaceWindow(QWidget &window, const WindowPlace &place)
{
    constexpr int FrameSide = 4, Caption = 23;
    // move() places the frame; setGeometry() would place the client area.
    window.move(place.left, place.top);
    window.resize(place.outerWidth - 2 * FrameSide, place.outerHeight - Caption - FrameSide);
}
