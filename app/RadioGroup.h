// A titled group of radio buttons with one selected index, whose click handler runs both when
// the operator picks an item and when the program changes the selection.
#pragma once

#include <QGroupBox>

#include <functional>

class QButtonGroup;

class TRadioGroup : public QGroupBox
{
    Q_OBJECT

public:
    TRadioGroup(const QString &caption, const QStringList &items, QWidget *parent = nullptr);

    int ItemIndex() const { return m_itemIndex; }
    // Selecting another item runs OnClick.
    void SetItemIndex(int index);

    std::function<void()> OnClick;

private:
    void itemClicked(int index);

    QButtonGroup *m_buttons;
    int m_itemIndex = -1;
};
