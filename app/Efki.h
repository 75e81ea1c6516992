// The window that edits the twelve function-key lines (FKeySequences.h).
#pragma once

#include "FKeySequences.h"
#include "Look.h"

#include <QDialog>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

// "Sekwencje sterujące": one field per function key. "Zapisz" copies the fields into the table;
// "Porzuć", Esc and the close box leave it unchanged.
class TForm2 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm2(QWidget *owner);
    ~TForm2() override;

    // Every label's caption ("F1" ... "F12") and the size the control table gives it.
    static std::vector<CaptionPlace> LabelPlaces();

    QLabel *Labels[FKeyCount]; // Label1 ... Label12
    QLineEdit *Edits[FKeyCount]; // Edit1 ... Edit12
    QPushButton *Button1; // "Zapisz"
    QPushButton *Button2; // "Porzuć"

    void Button1Click(QObject *Sender);
};

extern TForm2 *Form2;
