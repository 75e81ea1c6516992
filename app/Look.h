// What both windows share in how they look and take keys: the font that stands in for the one
// the windows were laid out in, and push buttons that Enter presses.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <vector>

class QPushButton;

// A label's caption ("&" marks an access key, "&&" is a plain "&") and the size its window's
// control table gives it.
struct CaptionPlace
{
    QString caption;
    int width;
    int height;
};

// The caption as drawn: without its access-key marks.
QString VisibleCaption(const QString &caption);

// True when the caption, drawn in the font, fits its place: no wider and no higher.
bool CaptionFits(const CaptionPlace &place, const QFont &font);

// The first of families, tried at pixelSize and then one pixel smaller at a time down to
// smallestPixelSize, that is installed and in which every caption fits its place. A family
// counts only when the font database has it, so that a substitute never decides. When none
// fits, the application's font at smallestPixelSize.
QFont FontFittingCaptions(const std::vector<CaptionPlace> &captions, const QStringList &families,
                          int pixelSize, int smallestPixelSize);

// The font in which every window is drawn, for the label places of each window (each window's
// LabelPlaces()). The windows were laid out in "MS Sans Serif", 11 pixels high, whose narrow
// letters every label's place was measured for; this is that font where it is installed,
// otherwise the widest common substitute in which every label of every window still fits its
// place, 11 pixels high where one fits.
QFont WindowFontFor(const std::vector<std::vector<CaptionPlace>> &windows);

// The font every window is built in. The program's entry chooses it once, before it builds the
// first window (UseWindowFont(WindowFontFor(...))); until then it is the application's font.
void UseWindowFont(const QFont &font);
QFont WindowFont();

// Enter and Return (the keypad's Enter too) press the button while it has the focus, as Space
// does. A Qt push button takes them only when it is a dialog's default button, which would also
// let Enter in any field of the dialog press it.
void PressOnEnter(QPushButton *button);
