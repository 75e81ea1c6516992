/*
 * Builds the function-key editor dialog from a constant table of rows: twelve labels, each
 * captioning its line edit, then two buttons. The constructor sets the font and the window's
 * place, builds every control from the table, fills each field from its key's text, and wires the
 * buttons. Button1Click writes each field back through ToWin1250. LabelPlaces hands the same
 * table's label captions and sizes to the font chooser, so captions and places are never written
 * twice.
 */
#include "Efki.h"

#include "ControlTable.h"
#include "Vcl.h"

#include <QLineEdit>
#include <QPushButton>

#include <variant>

// Set by the constructor. The destructor clears it only while it still points at the dialog being
// destroyed, so destroying an older dialog leaves a newer one's pointer in place.
TForm2 *Form2 = nullptr;

namespace {

// Where each row's control is kept; the member's type is the control's.
using Keeper = std::variant<Element<TForm2, QLabel, FKeyCount>,
                            Element<TForm2, QLineEdit, FKeyCount>, Member<TForm2, QPushButton>>;

// The label "F<entry + 1>" and the field of the entry.
constexpr Element<TForm2, QLabel, FKeyCount> FKeyLabel(std::size_t entry)
{
    return {&TForm2::Labels, entry};
}
constexpr Element<TForm2, QLineEdit, FKeyCount> FKeyField(std::size_t entry)
{
    return {&TForm2::Edits, entry};
}

// The editor's controls, captions, places, sizes and focus order. A field's text is its entry's,
// set when the window is built; the label before it names it.
constexpr ControlRow<Keeper> Controls[] = {
    CaptionRow<Keeper>(FKeyLabel(0), "Label1", "F1", {16, 20, 12, 13}, "Edit1"),
    {FKeyField(0), "Edit1", "", {40, 16, 457, 21}, 0},
    CaptionRow<Keeper>(FKeyLabel(1), "Label2", "F2", {16, 44, 12, 13}, "Edit2"),
    {FKeyField(1), "Edit2", "", {40, 40, 457, 21}, 1},
    CaptionRow<Keeper>(FKeyLabel(2), "Label3", "F3", {16, 68, 12, 13}, "Edit3"),
    {FKeyField(2), "Edit3", "", {40, 64, 457, 21}, 2},
    CaptionRow<Keeper>(FKeyLabel(3), "Label4", "F4", {16, 92, 12, 13}, "Edit4"),
    {FKeyField(3), "Edit4", "", {40, 88, 457, 21}, 3},
    CaptionRow<Keeper>(FKeyLabel(4), "Label5", "F5", {16, 116, 12, 13}, "Edit5"),
    {FKeyField(4), "Edit5", "", {40, 112, 457, 21}, 4},
    CaptionRow<Keeper>(FKeyLabel(5), "Label6", "F6", {16, 140, 12, 13}, "Edit6"),
    {FKeyField(5), "Edit6", "", {40, 136, 457, 21}, 5},
    CaptionRow<Keeper>(FKeyLabel(6), "Label7", "F7", {16, 164, 12, 13}, "Edit7"),
    {FKeyField(6), "Edit7", "", {40, 160, 457, 21}, 6},
    CaptionRow<Keeper>(FKeyLabel(7), "Label8", "F8", {16, 188, 12, 13}, "Edit8"),
    {FKeyField(7), "Edit8", "", {40, 184, 457, 21}, 7},
    CaptionRow<Keeper>(FKeyLabel(8), "Label9", "F9", {16, 212, 12, 13}, "Edit9"),
    {FKeyField(8), "Edit9", "", {40, 208, 457, 21}, 8},
    CaptionRow<Keeper>(FKeyLabel(9), "Label10", "F10", {16, 236, 18, 13}, "Edit10"),
    {FKeyField(9), "Edit10", "", {40, 232, 457, 21}, 9},
    CaptionRow<Keeper>(FKeyLabel(10), "Label11", "F11", {16, 260, 18, 13}, "Edit11"),
    {FKeyField(10), "Edit11", "", {40, 256, 457, 21}, 10},
    CaptionRow<Keeper>(FKeyLabel(11), "Label12", "F12", {16, 284, 18, 13}, "Edit12"),
    {FKeyField(11), "Edit12", "", {40, 280, 457, 21}, 11},
    {&TForm2::Button1, "Button1", "&Zapisz", {328, 320, 75, 25}, 12},
    {&TForm2::Button2, "Button2", "&Porzuć", {424, 320, 75, 25}, 13},
};
// Twelve fields and two buttons take turns 0 to 13, once each, so BuildControls fills every slot
// of its focus-order vector; a repeated or skipped turn stops the build.
static_assert(FocusOrderIsWhole(Controls), "every control that takes the focus has one turn");

// The editor's place on the screen and its outer size.
constexpr WindowPlace Place = {289, 268, 525, 381};

} // namespace

TForm2::TForm2(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Sekwencje sterujące"));
    setFont(WindowFont());
    setSizeGripEnabled(false);
    PlaceWindow(*this, Place);
    // Labels, Edits, Button1 and Button2 get their values only here, so filling the fields and
    // connecting the buttons must come after this call.
    BuildControls(*this, Controls);
    for (int k = 0; k < FKeyCount; ++k)
        Edits[k]->setText(FromWin1250(FKeyText(k)));

    // The fields are stored before accept() closes the dialog, so the table is already written
    // when the caller sees the result.
    connect(Button1, &QPushButton::clicked, this, [this] {
        Button1Click(Button1);
        accept();
    });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    Form2 = this;
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}

// Static, and it reads only the table, so the labels can be measured before any dialog exists.
std::vector<CaptionPlace> TForm2::LabelPlaces()
{
    return LabelPlacesOf(Controls);
}

// Field k goes back to entry k, the same pairing the constructor used to fill it.
void TForm2::Button1Click(QObject *)
{
    for (int k = 0; k < FKeyCount; ++k)
        StoreFKeyText(k, ToWin1250(Edits[k]->text()));
}
