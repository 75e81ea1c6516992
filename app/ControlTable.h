// A window's controls as data. One row a control: the member of the window that keeps it, its
// name, caption, place, size and turn in the focus order. A window is built from its table
// alone, and the font chooser measures the labels of the same rows, so a caption and the place
// it must fit are written once.
#pragma once

#include "Look.h"

#include <QRect>
#include <QString>

#include <cstddef>
#include <type_traits>
#include <variant>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The member of Form that keeps a control of type Control.
template<typename Form, typename Control> using Member = Control *Form::*;

// The index-th place of a member array of Form, such as the main window's FKeyButtons.
template<typename Form, typename Control, std::size_t N> struct Element
{
    Control *(Form::*array)[N];
    std::size_t index;
};

// The type of control that a row's member keeps. It decides which Make builds the row's control,
// and which rows are labels.
template<typename Keeper> struct KeptControl;
template<typename Form, typename Control> struct KeptControl<Control * Form::*>
{
    using type = Control;
};
template<typename Form, typename Control, std::size_t N>
struct KeptControl<Element<Form, Control, N>>
{
    using type = Control;
};

// The member that a row's control goes into.
template<typename Form, typename Control>
Control *&MemberOf(Form &form, Member<Form, Control> member)
{
    return form.*member;
}

template<typename Form, typename Control, std::size_t N>
Control *&MemberOf(Form &form, Element<Form, Control, N> element)
{
    return (form.*element.array)[element.index];
}

constexpr int NoFocus = -1;

// A disabled control shows its value but takes neither the focus nor input.
enum class Setting { Enabled, Disabled };

// Keeper: a std::variant of the Member and Element types that a window's table uses.
template<typename Keeper> struct ControlRow
{
    Keeper keeper;
    const char *name;
    const char *caption; // UTF-8; "&" marks the access key
    QRect place; // left, top inside the window; width, height
    int tab; // turn in the keyboard focus order, 0 first (it has the focus at start), or NoFocus
    Setting setting = Setting::Enabled;
    // For a label: the name of the control it captions, its buddy, which assistive technology
    // then calls by the caption.
    const char *buddy = nullptr;
};

// The row of a label, which never takes the focus, captioning the control named buddy.
template<typename Keeper, typename Label>
constexpr ControlRow<Keeper> CaptionRow(Label label, const char *name, const char *caption,
                                        QRect place, const char *buddy)
{
    return {label, name, caption, place, NoFocus, Setting::Enabled, buddy};
}

template<typename Row, std::size_t Rows> constexpr int FocusCount(const Row (&rows)[Rows])
{
    int count = 0;
    for (const Row &row : rows)
        count += row.tab != NoFocus;
    return count;
}

// True when the turns are 0, 1, 2 ... with neither a gap nor a turn taken twice.
template<typename Row, std::size_t Rows> constexpr bool FocusOrderIsWhole(const Row (&rows)[Rows])
{
    const int count = FocusCount(rows);
    for (int turn = 0; turn < count; ++turn) {
        int holders = 0;
        for (const Row &row : rows)
            holders += row.tab == turn;
        if (holders != 1)
            return false;
    }
    return true;
}

// The controls every window makes: a label, a single-line edit with the caption as its text,
// and a push button that Enter presses while it has the focus and that is never a default
// button. Each is made a child of window and kept in member.
QWidget *Make(QLabel *&member, const QString &caption, QWidget *window);
QWidget *Make(QLineEdit *&member, const QString &caption, QWidget *window);
QWidget *Make(QPushButton *&member, const QString &caption, QWidget *window);

// Names and places a control made for a row and gives it its turn in focusOrder (NoFocus: the
// control never takes the focus).
void Settle(QWidget *control, const char *name, const QRect &place, int tab, Setting setting,
            std::vector<QWidget *> &focusOrder);
// The label named label captions the control named control: both children of window.
void PairWithBuddy(QWidget &window, const char *label, const char *control);
// Tab walks the controls in this order, and from the last back to the first; the first has the
// focus when the window opens.
void ChainFocus(const std::vector<QWidget *> &focusOrder);

// Makes every control of rows, in the rows' order, with make(member, caption), which makes the
// control that member keeps (Make above, and a window's own kinds); names, places and chains them.
template<typename Form, typename Keeper, std::size_t Rows, typename MakeControl>
void BuildControls(Form &window, const ControlRow<Keeper> (&rows)[Rows], MakeControl make)
{
    std::vector<QWidget *> focusOrder(static_cast<std::size_t>(FocusCount(rows)));
    for (const ControlRow<Keeper> &row : rows) {
        const QString caption = QString::fromUtf8(row.caption);
        QWidget *control = std::visit(
            [&](auto keeper) -> QWidget * { return make(MemberOf(window, keeper), caption); },
            row.keeper);
        Settle(control, row.name, row.place, row.tab, row.setting, focusOrder);
    }
    for (const ControlRow<Keeper> &row : rows) {
        if (row.buddy)
            PairWithBuddy(window, row.name, row.buddy);
    }
    ChainFocus(focusOrder);
}

// The same for a window that has only the controls that every window makes.
template<typename Form, typename Keeper, std::size_t Rows>
void BuildControls(Form &window, const ControlRow<Keeper> (&rows)[Rows])
{
    BuildControls(window, rows, [&window](auto &member, const QString &caption) {
        return Make(member, caption, &window);
    });
}

// Every label's caption in rows and the size its row gives it.
template<typename Keeper, std::size_t Rows>
std::vector<CaptionPlace> LabelPlacesOf(const ControlRow<Keeper> (&rows)[Rows])
{
    std::vector<CaptionPlace> places;
    for (const ControlRow<Keeper> &row : rows) {
        const bool label = std::visit(
            [](auto keeper) {
                return std::is_same_v<typename KeptControl<decltype(keeper)>::type, QLabel>;
            },
            row.keeper);
        if (label)
            places.push_back(
                {QString::fromUtf8(row.caption), row.place.width(), row.place.height()});
    }
    return places;
}

// Where a window stands: its frame's corner on the screen and its outer size, frame included.
struct WindowPlace
{
    int left, top, outerWidth, outerHeight;
};

// Moves the window's frame to its place and sizes its client area: the outer size less a classic
// window frame (4 pixels a side and a 23-pixel caption), in which the windows were laid out.
void PlaceWindow(QWidget &window, const WindowPlace &place);
