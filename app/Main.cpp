#include "Main.h"

#include "ApplyTarget.h"
#include "CommandList.h"
#include "ComposeDatagram.h"
#include "Conventions.h"
#include "DecodeDatagram.h"
#include "InputHold.h"
#include "Memo.h"
#include "OrderFrame.h"
#include "OwnSender.h"
#include "RadioGroup.h"
#include "TNMUDP.h"
#include "Vcl.h"

#include <QComboBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>

std::uint8_t OrderCounter = 0;
const char CommandListFileName[] = "rozkazy.txt";
const char TForm1::DefaultTerminalAddress[] = "192.0.2.1";
TForm1 *Form1 = nullptr;

namespace {

enum class Kind { Label, Edit, DisabledEdit, ComboBox, Button, RadioGroup, Memo };

struct ControlRow
{
    const char *name;
    Kind kind;
    const char *caption; // UTF-8; "&" marks the access key
    int left, top, width, height;
    int tab; // keyboard focus order, -1 for none
};

// The window's controls, captions, places, sizes and focus order.
const ControlRow Controls[] = {
    {"Label2", Kind::Label, "Adres IP terminala", 24, 16, 85, 13, -1},
    {"TermIPE", Kind::Edit, "", 120, 8, 97, 21, 6},
    {"Label3", Kind::Label, "Port terminala", 24, 40, 64, 13, -1},
    {"Edit3", Kind::Edit, "", 160, 32, 57, 21, 7},
    {"Label4", Kind::Label, "Lokalny numer portu", 24, 64, 96, 13, -1},
    {"Edit4", Kind::DisabledEdit, "", 160, 56, 57, 21, 8},
    {"Label6", Kind::Label, "Numer terminala", 232, 16, 76, 13, -1},
    {"TermNoE", Kind::Edit, "Brak", 312, 8, 105, 21, 24},
    {"Label5", Kind::Label, "Rozkazy", 232, 32, 41, 13, -1},
    {"ComboBox1", Kind::ComboBox, "Brak rozkazów", 224, 48, 201, 21, 22},
    {"SendOrderBtn", Kind::Button, "Wyślij rozkaz", 264, 80, 113, 25, 23},
    {"TermTypeRB", Kind::RadioGroup, "Terminal", 424, 8, 73, 65, 25},
    {"Button2", Kind::Button, "&Koniec", 504, 8, 75, 25, 4},
    {"Button3", Kind::Button, "&Czyść ekran", 504, 40, 75, 25, 5},
    {"Button1", Kind::Button, "&Wyślij", 504, 72, 75, 25, 2},
    {"Label1", Kind::Label, "Dane", 24, 116, 26, 13, -1},
    {"Edit1", Kind::Edit, "", 64, 112, 513, 21, 3},
    {"Button4", Kind::Button, "F1", 16, 144, 33, 25, 9},
    {"Button5", Kind::Button, "F2", 56, 144, 33, 25, 10},
    {"Button6", Kind::Button, "F3", 96, 144, 33, 25, 11},
    {"Button7", Kind::Button, "F4", 136, 144, 33, 25, 12},
    {"Button8", Kind::Button, "F5", 176, 144, 33, 25, 13},
    {"Button9", Kind::Button, "F6", 216, 144, 33, 25, 14},
    {"Button10", Kind::Button, "F7", 256, 144, 33, 25, 15},
    {"Button11", Kind::Button, "F8", 296, 144, 33, 25, 16},
    {"Button12", Kind::Button, "F9", 336, 144, 33, 25, 17},
    {"Button13", Kind::Button, "F10", 376, 144, 33, 25, 18},
    {"Button14", Kind::Button, "F11", 416, 144, 33, 25, 19},
    {"Button15", Kind::Button, "F12", 456, 144, 33, 25, 20},
    {"Button16", Kind::Button, "&Zmiana", 504, 144, 73, 25, 21},
    {"Memo1", Kind::Memo, "", 8, 176, 329, 209, 0},
    {"Memo2", Kind::Memo, "", 352, 176, 225, 209, 1},
};

// The window's place and size on screen. Its outer size is 594 x 422; the client area is that
// less a classic window frame (4 pixels a side and a 23-pixel caption).
constexpr int WindowLeft = 197, WindowTop = 222, ClientWidth = 586, ClientHeight = 395;

QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

// A terminal reports the same number and address with every report; setting a field to the text
// it already holds would only cost time on the busiest path.
void SetFieldText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

TForm1::TForm1(Dialogs &dialogs, int gprsLocalPort, int ethernetLocalPort,
               const std::string &terminalAddress, QWidget *parent)
    : QWidget(parent)
    , m_boxes(std::make_unique<OneBoxPerText>(dialogs))
    , m_inputHold(new InputHold(this))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Ulmido 1.1"));
    setFont(WindowFont());
    setAutoFillBackground(true);
    move(WindowLeft, WindowTop);
    resize(ClientWidth, ClientHeight);

    buildControls();
    NMUDP1 = new TNMUDP(gprsLocalPort, GprsPort, terminalAddress, this);
    NMUDP1->setObjectName(QStringLiteral("NMUDP1"));
    NMUDP2 = new TNMUDP(ethernetLocalPort, EthernetPort, terminalAddress, this);
    NMUDP2->setObjectName(QStringLiteral("NMUDP2"));
    connectHandlers();
    m_boxes->BeforeOpen = [this] {
        Memo1->Flush();
        Memo2->Flush();
    };

    // Start-up steps, in this order.
    NMUDP1->OnBufferInvalid = [this](bool &handled, std::vector<std::uint8_t> &Buff, int &length) {
        NMUDP1BufferInvalidPP(handled, Buff, length);
    };
    TermIPE->setText(FromWin1250(NMUDP2->RemoteHost));
    Edit3->setText(QString::fromStdString(IntToStr(NMUDP2->RemotePort)));
    Edit4->setText(QString::fromStdString(IntToStr(NMUDP2->LocalPort)));
    TermTypeRB->SetItemIndex(1);
    LoadFKeyFile();
    LoadCommandList();

    Memo1->setFocus();
    Form1 = this;
    QTimer::singleShot(0, this, &TForm1::reportUnboundPorts);
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::buildControls()
{
    QHash<QString, QWidget *> byName;
    QWidget *focusOrder[26] = {};
    for (const ControlRow &row : Controls) {
        const QString caption = QString::fromUtf8(row.caption);
        QWidget *control = nullptr;
        switch (row.kind) {
        case Kind::Label:
            control = new QLabel(caption, this);
            break;
        case Kind::Edit:
        case Kind::DisabledEdit: {
            auto *edit = new QLineEdit(caption, this);
            edit->setEnabled(row.kind == Kind::Edit);
            control = edit;
            break;
        }
        case Kind::ComboBox: {
            auto *combo = new QComboBox(this);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setMaxVisibleItems(8);
            combo->setEditText(caption);
            control = combo;
            break;
        }
        case Kind::Button:
            control = new QPushButton(caption, this);
            break;
        case Kind::RadioGroup:
            control = new TRadioGroup(caption, {QStringLiteral("GPRS"), QStringLiteral("Ethernet")},
                                      this);
            break;
        case Kind::Memo:
            control = new TMemo(this);
            break;
        }
        control->setObjectName(QString::fromLatin1(row.name));
        int width = row.width;
        // A label is as wide as its caption needs in the font at hand, from its left edge on.
        if (row.kind == Kind::Label)
            width = std::max(width, control->sizeHint().width());
        control->setGeometry(row.left, row.top, width, row.height);
        if (row.tab >= 0)
            focusOrder[row.tab] = control;
        else
            control->setFocusPolicy(Qt::NoFocus);
        byName.insert(control->objectName(), control);
    }

    const auto get = [&byName](const char *name) { return byName.value(QLatin1String(name)); };
    Label1 = qobject_cast<QLabel *>(get("Label1"));
    Label2 = qobject_cast<QLabel *>(get("Label2"));
    Label3 = qobject_cast<QLabel *>(get("Label3"));
    Label4 = qobject_cast<QLabel *>(get("Label4"));
    Label5 = qobject_cast<QLabel *>(get("Label5"));
    Label6 = qobject_cast<QLabel *>(get("Label6"));
    TermIPE = qobject_cast<QLineEdit *>(get("TermIPE"));
    Edit3 = qobject_cast<QLineEdit *>(get("Edit3"));
    Edit4 = qobject_cast<QLineEdit *>(get("Edit4"));
    TermNoE = qobject_cast<QLineEdit *>(get("TermNoE"));
    Edit1 = qobject_cast<QLineEdit *>(get("Edit1"));
    ComboBox1 = qobject_cast<QComboBox *>(get("ComboBox1"));
    SendOrderBtn = qobject_cast<QPushButton *>(get("SendOrderBtn"));
    Button1 = qobject_cast<QPushButton *>(get("Button1"));
    Button2 = qobject_cast<QPushButton *>(get("Button2"));
    Button3 = qobject_cast<QPushButton *>(get("Button3"));
    Button16 = qobject_cast<QPushButton *>(get("Button16"));
    for (int k = 0; k < 12; ++k)
        FKeyButtons[k]
            = qobject_cast<QPushButton *>(get(qPrintable(QStringLiteral("Button%1").arg(k + 4))));
    TermTypeRB = qobject_cast<TRadioGroup *>(get("TermTypeRB"));
    Memo1 = qobject_cast<TMemo *>(get("Memo1"));
    Memo2 = qobject_cast<TMemo *>(get("Memo2"));

    for (int i = 0; i + 1 < 26; ++i)
        QWidget::setTabOrder(focusOrder[i], focusOrder[i + 1]);
}

template<typename Handler> void TForm1::guarded(Handler &&handler)
{
    RunHandler(*m_boxes, std::forward<Handler>(handler));
}

void TForm1::connectHandlers()
{
    connect(Button1, &QPushButton::clicked, this,
            [this] { guarded([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { guarded([this] { Button2Click(Button2); }); });
    connect(Button3, &QPushButton::clicked, this,
            [this] { guarded([this] { Button3Click(Button3); }); });
    connect(Button16, &QPushButton::clicked, this,
            [this] { guarded([this] { Button16Click(Button16); }); });
    connect(SendOrderBtn, &QPushButton::clicked, this,
            [this] { guarded([this] { SendOrderBtnClick(SendOrderBtn); }); });
    using Click = void (TForm1::*)(QObject *);
    static constexpr Click FKeyClicks[12] = {
        &TForm1::Button4Click,  &TForm1::Button5Click,  &TForm1::Button6Click,
        &TForm1::Button7Click,  &TForm1::Button8Click,  &TForm1::Button9Click,
        &TForm1::Button10Click, &TForm1::Button11Click, &TForm1::Button12Click,
        &TForm1::Button13Click, &TForm1::Button14Click, &TForm1::Button15Click,
    };
    for (int k = 0; k < 12; ++k) {
        QPushButton *button = FKeyButtons[k];
        const Click click = FKeyClicks[k];
        connect(button, &QPushButton::clicked, this,
                [this, button, click] { guarded([&] { (this->*click)(button); }); });
    }
    TermTypeRB->OnClick = [this] { guarded([this] { TermTypeRBClick(); }); };

    NMUDP1->OnDataReceived = [this](TNMUDP *Sender, int NumberBytes, const std::string &FromIP) {
        guarded([&] { NMUDP1DataReceived(Sender, NumberBytes, FromIP); });
    };
    NMUDP2->OnDataReceived = [this](TNMUDP *Sender, int NumberBytes, const std::string &FromIP) {
        guarded([&] { NMUDP2DataReceived(Sender, NumberBytes, FromIP); });
    };
    NMUDP1->OnInvalidHost = [this](bool &handled) { NMUDP1InvalidHost(handled); };
    NMUDP2->OnInvalidHost = [this](bool &handled) { NMUDP2InvalidHost(handled); };
    for (TNMUDP *channel : {NMUDP1, NMUDP2}) {
        channel->OnLookupWait = [this](bool waiting) {
            if (waiting)
                m_inputHold->Begin();
            else
                m_inputHold->End();
        };
    }
}

void TForm1::reportUnboundPorts()
{
    for (TNMUDP *channel : {NMUDP1, NMUDP2}) {
        if (!channel->BindError().empty())
            m_boxes->ShowMessage(QStringLiteral("Nie można otworzyć portu %1: %2")
                                     .arg(channel->LocalPort)
                                     .arg(QString::fromLocal8Bit(channel->BindError().c_str())));
    }
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // "Koniec" is the cancel button, but the two panes keep Esc for themselves.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        QWidget *focus = focusWidget();
        if (focus != Memo1 && focus != Memo2)
            Button2->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::ApplyTarget()
{
    ::ApplyTarget(TermTypeRB->ItemIndex(), ToWin1250(TermIPE->text()), ToWin1250(Edit3->text()),
                  *NMUDP1, *NMUDP2);
}

void TForm1::TermTypeRBClick()
{
    const TNMUDP &channel = SelectedChannel(TermTypeRB->ItemIndex(), *NMUDP1, *NMUDP2);
    TermIPE->setText(FromWin1250(channel.RemoteHost));
    Edit3->setText(QString::fromStdString(IntToStr(channel.RemotePort)));
    Edit4->setText(QString::fromStdString(IntToStr(channel.LocalPort)));
}

void TForm1::LoadCommandList()
{
    const std::vector<std::string> items = ReadCommandList(CommandListFileName);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(items.size()));
    for (const std::string &item : items)
        texts.append(FromWin1250(item));
    ComboBox1->addItems(texts);
    const int selected = InitialCommandIndex(items.size());
    if (selected >= 0)
        ComboBox1->setCurrentIndex(selected);
}

void TForm1::Button1Click(QObject *)
{
    ApplyTarget();
    std::string line = ToWin1250(Edit1->text());
    if (line.size() > 64)
        line.resize(64);
    const Datagram datagram = ComposeDatagram(line);
    if (datagram.length != 0)
        SelectedChannel(TermTypeRB->ItemIndex(), *NMUDP1, *NMUDP2)
            .SendDatagram(datagram.bytes.data(), 65, datagram.length);
}

void TForm1::Button2Click(QObject *)
{
    std::string reason;
    if (!SaveFKeyFile(&reason)) {
        // The operator's sequences would be lost without a word; leaving stays their choice.
        const QString question
            = QStringLiteral("Nie można zapisać pliku %1: %2\n\n"
                             "Zakończyć bez zapisywania?")
                  .arg(QString::fromLatin1(FKeyFileName), QString::fromLocal8Bit(reason.c_str()));
        if (!m_boxes->AskYesNo(question))
            return;
    }
    close();
}

void TForm1::Button3Click(QObject *)
{
    Memo1->Clear();
    Memo2->Clear();
}

void TForm1::Button4Click(QObject *)
{
    FKeyClick(0);
}
void TForm1::Button5Click(QObject *)
{
    FKeyClick(1);
}
void TForm1::Button6Click(QObject *)
{
    FKeyClick(2);
}
void TForm1::Button7Click(QObject *)
{
    FKeyClick(3);
}
void TForm1::Button8Click(QObject *)
{
    FKeyClick(4);
}
void TForm1::Button9Click(QObject *)
{
    FKeyClick(5);
}
void TForm1::Button10Click(QObject *)
{
    FKeyClick(6);
}
void TForm1::Button11Click(QObject *)
{
    FKeyClick(7);
}
void TForm1::Button12Click(QObject *)
{
    FKeyClick(8);
}
void TForm1::Button13Click(QObject *)
{
    FKeyClick(9);
}
void TForm1::Button14Click(QObject *)
{
    FKeyClick(10);
}
void TForm1::Button15Click(QObject *)
{
    FKeyClick(11);
}

void TForm1::FKeyClick(int entry)
{
    Edit1->setText(FromWin1250(FKeyText(entry)));
    Button1Click(this);
}

void TForm1::Button16Click(QObject *)
{
    TForm2 editor(this);
    editor.exec();
}

void TForm1::SendOrderBtnClick(QObject *)
{
    ApplyTarget();
    const std::int32_t terminalNumber = StrToIntDef(ToWin1250(TermNoE->text()), -1);
    if (terminalNumber == -1)
        return;
    const int selected = ComboBox1->currentIndex();
    if (selected < 0)
        return;
    const std::int32_t code = ParseOrderCode(ToWin1250(ComboBox1->itemText(selected)));
    if (code == -1)
        return;

    const int itemIndex = TermTypeRB->ItemIndex();
    const std::uint8_t counter = OrderCounter;
    OrderCounter = static_cast<std::uint8_t>(counter + 1);
    const OrderFrame frame = BuildOrderFrame(
        terminalNumber, code, counter, itemIndex == 0 ? TerminalType::GPRS : TerminalType::Ethernet,
        CurrentLocalDateTime());

    std::uint8_t buffer[66] = {};
    std::memcpy(buffer, frame.data(), frame.size());
    SelectedChannel(itemIndex, *NMUDP1, *NMUDP2).SendDatagram(buffer, 65, 14);
}

void TForm1::NMUDP1DataReceived(TNMUDP *, int NumberBytes, const std::string &FromIP)
{
    ProcessDatagram(*NMUDP1, NumberBytes, FromIP);
}

void TForm1::NMUDP2DataReceived(TNMUDP *, int NumberBytes, const std::string &FromIP)
{
    ProcessDatagram(*NMUDP2, NumberBytes, FromIP);
}

void TForm1::ProcessDatagram(TNMUDP &channel, int NumberBytes, const std::string &FromIP)
{
    if (NumberBytes >= 65)
        return;
    // The channel keeps only its last datagram, so take it before anything can run the event
    // loop; every call has its own area, so a nested call cannot disturb this one.
    std::uint8_t area[66] = {};
    int count = 0;
    channel.ReadDatagram(area, 65, count);
    const int fromPort = channel.FromPort();
    if (count < 0)
        return;
    area[count] = 0;

    // Ulmido never answers itself: a datagram from one of its own channels is shown and decoded,
    // but its reply is left out, and with it the change of the channel's RemoteHost.
    const bool answer = !IsOwnSender(fromPort, FromIP, {NMUDP1->BoundPort(), NMUDP2->BoundPort()});
    // A reply that the system refuses must not cost the operator the datagram's line and fields:
    // the remaining steps run, and the refusal is reported after them.
    std::exception_ptr refused;

    const std::vector<DecodeStep> steps
        = DecodeDatagram(area, count, FromIP, TermTypeRB->ItemIndex());
    for (const DecodeStep &step : steps) {
        switch (step.kind) {
        case DecodeStep::AddHexLine:
            Memo2->AddLine(FromWin1250(step.text));
            break;
        case DecodeStep::SendReply: {
            if (!answer)
                break;
            std::uint8_t reply[66] = {};
            std::memcpy(reply, step.bytes.data(), step.bytes.size());
            channel.RemoteHost = FromIP;
            try {
                channel.SendDatagram(reply, 65, static_cast<int>(step.bytes.size()));
            } catch (...) {
                refused = std::current_exception();
            }
            break;
        }
        case DecodeStep::AddLine:
            Memo1->AddLine(FromWin1250(step.text));
            break;
        case DecodeStep::SetTerminalNumber:
            SetFieldText(TermNoE, FromWin1250(step.text));
            break;
        case DecodeStep::SetTerminalAddress:
            SetFieldText(TermIPE, FromWin1250(step.text));
            break;
        case DecodeStep::ShowNotice:
            m_boxes->ShowMessage(FromWin1250(step.text));
            break;
        }
    }
    // Into the exception box, like any handler's failure.
    if (refused)
        std::rethrow_exception(refused);
}

void TForm1::NMUDP1InvalidHost(bool &handled)
{
    invalidHost(*NMUDP1, handled);
}

void TForm1::NMUDP2InvalidHost(bool &handled)
{
    invalidHost(*NMUDP2, handled);
}

void TForm1::invalidHost(TNMUDP &channel, bool &handled)
{
    QString value = FromWin1250(channel.RemoteHost);
    if (m_boxes->InputQuery(QStringLiteral("Nieprawidłowy adres"),
                            QStringLiteral("Podaj poprawną nazwę: "), value)) {
        channel.RemoteHost = ToWin1250(value);
        handled = true;
    }
}

void TForm1::NMUDP1BufferInvalidPP(bool &, std::vector<std::uint8_t> &, int &)
{
    m_boxes->ShowMessage(QStringLiteral("Buffer Invalid: Buffer contains no data"));
}
