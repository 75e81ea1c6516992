/*
 * Stacks one radio button per item in a group box, each identified by its index. Every click goes
 * through SetItemIndex, which stores the index, checks the button and runs OnClick, so operator
 * and program changes behave the same.
 */
#include "RadioGroup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString &caption, const QStringList &items, QWidget *parent)
    : QGroupBox(caption, parent)
    , m_buttons(new QButtonGroup(this))
{
    constexpr int left = 5, top = 16, itemWidth = 66, height = 17, spacing = 20;
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        button->setObjectName(QStringLiteral("TermTypeItem%1").arg(i));
        button->setGeometry(left, top + spacing * i, itemWidth, height);
        m_buttons->addButton(button, i);
    }
    connect(m_buttons, &QButtonGroup::idClicked, this, &TRadioGroup::itemClicked);
}

void TRadioGroup::SetItemIndex(int index)
{
    // Picking the current item again does not rerun OnClick.
    if (index == m_itemIndex)
        return;
    m_itemIndex = index;
    // An index with no button, such as -1, is still stored, but no button is checked.
    if (QAbstractButton *button = m_buttons->button(index))
        button->setChecked(true);
    if (OnClick)
        OnClick();
}

void TRadioGroup::itemClicked(int index)
{
    SetItemIndex(index);
}
