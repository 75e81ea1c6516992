#include "Main.h"

#include "ApplyTarget.h"
#include "ChannelSet.h"
#include "CommandList.h"
#include "ComposeDatagram.h"
#include "ControlTable.h"
#include "Conventions.h"
#include "Endpoint.h"
#include "HandleDatagram.h"
#include "InputHold.h"
#include "Memo.h"
#include "OrderFrame.h"
#include "PolishText.h"
#include "RadioGroup.h"
#include "Recorder.h"
#include "TNMUDP.h"
#include "Vcl.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <variant>

std::uint8_t OrderCounter = 0;
const char TForm1::DefaultTerminalAddress[] = "192.0.2.1";
const char TForm1::Caption[] = "Ulmido 1.1";
const char TForm1::RecordingCaption[] = "Ulmido 1.1 — nagrywanie";
const char TForm1::IncompleteRecordingCaption[] = "Ulmido 1.1 — nagrywanie niepełne";
TForm1 *Form1 = nullptr;

namespace {

// Where each row's control is kept; the member's type is the control's.
using Keeper
    = std::variant<Member<TForm1, QLabel>, Member<TForm1, QLineEdit>, Member<TForm1, QComboBox>,
                   Member<TForm1, QPushButton>, Member<TForm1, TRadioGroup>, Member<TForm1, TMemo>,
                   Element<TForm1, QPushButton, FKeyCount>>;

// "F1" ... "F12".
constexpr Element<TForm1, QPushButton, FKeyCount> FKey(std::size_t entry)
{
    return {&TForm1::FKeyButtons, entry};
}

// The window's controls, captions, places, sizes and focus order. A label names the control it
// captions; a pane's caption is not shown, it is the name by which assistive technology calls it.
constexpr ControlRow<Keeper> Controls[] = {
    CaptionRow<Keeper>(&TForm1::Label2, "Label2", "Adres IP terminala", {24, 16, 85, 13},
                       "TermIPE"),
    {&TForm1::TermIPE, "TermIPE", "", {120, 8, 97, 21}, 6},
    CaptionRow<Keeper>(&TForm1::Label3, "Label3", "Port terminala", {24, 40, 64, 13}, "Edit3"),
    {&TForm1::Edit3, "Edit3", "", {160, 32, 57, 21}, 7},
    CaptionRow<Keeper>(&TForm1::Label4, "Label4", "Lokalny numer portu", {24, 64, 96, 13}, "Edit4"),
    {&TForm1::Edit4, "Edit4", "", {160, 56, 57, 21}, 8, Setting::Disabled},
    CaptionRow<Keeper>(&TForm1::Label6, "Label6", "Numer terminala", {232, 16, 76, 13}, "TermNoE"),
    {&TForm1::TermNoE, "TermNoE", "Brak", {312, 8, 105, 21}, 24},
    CaptionRow<Keeper>(&TForm1::Label5, "Label5", "Rozkazy", {232, 32, 41, 13}, "ComboBox1"),
    {&TForm1::ComboBox1, "ComboBox1", "Brak rozkazów", {224, 48, 201, 21}, 22},
    {&TForm1::SendOrderBtn, "SendOrderBtn", "Wyślij rozkaz", {264, 80, 113, 25}, 23},
    {&TForm1::TermTypeRB, "TermTypeRB", "Terminal", {424, 8, 73, 65}, 25},
    {&TForm1::Button2, "Button2", "&Koniec", {504, 8, 75, 25}, 4},
    {&TForm1::Button3, "Button3", "&Czyść ekran", {504, 40, 75, 25}, 5},
    {&TForm1::Button1, "Button1", "&Wyślij", {504, 72, 75, 25}, 2},
    CaptionRow<Keeper>(&TForm1::Label1, "Label1", "Dane", {24, 116, 26, 13}, "Edit1"),
    {&TForm1::Edit1, "Edit1", "", {64, 112, 513, 21}, 3},
    {FKey(0), "Button4", "F1", {16, 144, 33, 25}, 9},
    {FKey(1), "Button5", "F2", {56, 144, 33, 25}, 10},
    {FKey(2), "Button6", "F3", {96, 144, 33, 25}, 11},
    {FKey(3), "Button7", "F4", {136, 144, 33, 25}, 12},
    {FKey(4), "Button8", "F5", {176, 144, 33, 25}, 13},
    {FKey(5), "Button9", "F6", {216, 144, 33, 25}, 14},
    {FKey(6), "Button10", "F7", {256, 144, 33, 25}, 15},
    {FKey(7), "Button11", "F8", {296, 144, 33, 25}, 16},
    {FKey(8), "Button12", "F9", {336, 144, 33, 25}, 17},
    {FKey(9), "Button13", "F10", {376, 144, 33, 25}, 18},
    {FKey(10), "Button14", "F11", {416, 144, 33, 25}, 19},
    {FKey(11), "Button15", "F12", {456, 144, 33, 25}, 20},
    {&TForm1::Button16, "Button16", "&Zmiana", {504, 144, 73, 25}, 21},
    {&TForm1::Memo1, "Memo1", "Opis odebranych datagramów", {8, 176, 329, 209}, 0},
    {&TForm1::Memo2, "Memo2", "Odebrane datagramy szesnastkowo", {352, 176, 225, 209}, 1},
};
static_assert(FocusOrderIsWhole(Controls), "every control that takes the focus has one turn");

// The window's place on the screen and its outer size.
constexpr WindowPlace Place = {197, 222, 594, 422};

// The kinds of control only this window has.
QWidget *Make(QComboBox *&member, const QString &caption, QWidget *window)
{
    member = new QComboBox(window);
    member->setEditable(true);
    member->setInsertPolicy(QComboBox::NoInsert);
    member->setMaxVisibleItems(8);
    member->setEditText(caption);
    return member;
}

QWidget *Make(TRadioGroup *&member, const QString &caption, QWidget *window)
{
    // Items in the order of the terminal types: 0 GPRS, 1 Ethernet.
    return member
           = new TRadioGroup(caption, {QStringLiteral("GPRS"), QStringLiteral("Ethernet")}, window);
}

QWidget *Make(TMemo *&member, const QString &caption, QWidget *window)
{
    member = new TMemo(window);
    member->setAccessibleName(caption);
    return member;
}

// A terminal reports the same number and address with every report; setting a field to the text
// it already holds would only cost time on the busiest path.
void SetFieldText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

// A received datagram's Windows-1250 text into a field, without a conversion when it is ASCII
// (every datagram sets the fields, mostly to what they hold).
void SetFieldText(QLineEdit *field, const std::string &text)
{
    if (!IsAscii(text)) {
        SetFieldText(field, FromWin1250(text));
        return;
    }
    const QLatin1StringView ascii(text.data(), static_cast<qsizetype>(text.size()));
    if (field->text() != ascii)
        field->setText(ascii);
}

// A received datagram's Windows-1250 line into a pane; an ASCII one (most are) as it stands.
void AddReceivedLine(TMemo &pane, const std::string &text)
{
    if (IsAscii(text))
        pane.AddLatin1Line(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
    else
        pane.AddLine(FromWin1250(text));
}

// A handling taken from the spare ones (or a new one) for one datagram, and given back after it,
// with the room its decoding took: the next datagram decodes into it without allocating.
class SpareHandling
{
public:
    explicit SpareHandling(std::vector<std::unique_ptr<DatagramHandling>> &spare)
        : m_spare(spare)
    {
        if (m_spare.empty()) {
            m_handling = std::make_unique<DatagramHandling>();
        } else {
            m_handling = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    ~SpareHandling()
    {
        try {
            m_spare.push_back(std::move(m_handling));
        } catch (...) {
            // Out of memory: the handling goes, and the next datagram makes a new one.
        }
    }
    SpareHandling(const SpareHandling &) = delete;
    SpareHandling &operator=(const SpareHandling &) = delete;

    DatagramHandling &Handling() { return *m_handling; }

private:
    std::vector<std::unique_ptr<DatagramHandling>> &m_spare;
    std::unique_ptr<DatagramHandling> m_handling;
};

// "Lokalny numer portu": the port the channel was given, or, for a channel given 0, the one the
// system chose for it.
QString LocalPortText(const TNMUDP &channel)
{
    return QString::fromStdString(
        IntToStr(channel.LocalPort != 0 ? channel.LocalPort : channel.BoundPort()));
}

} // namespace

TForm1::TForm1(Dialogs &dialogs, int gprsLocalPort, int ethernetLocalPort,
               const std::string &terminalAddress, QWidget *parent)
    : QWidget(parent)
    , m_boxes(std::make_unique<OneBoxPerText>(dialogs))
    , m_recordingFlush(new QTimer(this))
    , m_channels(new ChannelSet(this))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(Caption));
    setFont(WindowFont());
    setAutoFillBackground(true);

    buildControls();
    NMUDP1 = m_channels->Open(gprsLocalPort, GprsPort, terminalAddress);
    NMUDP1->setObjectName(QStringLiteral("NMUDP1"));
    NMUDP2 = m_channels->Open(ethernetLocalPort, EthernetPort, terminalAddress);
    NMUDP2->setObjectName(QStringLiteral("NMUDP2"));
    connectChannels();
    connectHandlers();

    // Start-up steps, in this order.
    connect(NMUDP1, &TNMUDP::BufferInvalid, this, &TForm1::NMUDP1BufferInvalidPP);
    TermIPE->setText(FromWin1250(NMUDP2->RemoteHost));
    Edit3->setText(QString::fromStdString(IntToStr(NMUDP2->RemotePort)));
    Edit4->setText(LocalPortText(*NMUDP2));
    TermTypeRB->SetItemIndex(1);
    LoadFKeyFile();
    LoadCommandList();

    Form1 = this;
    QTimer::singleShot(0, this, &TForm1::reportUnboundPorts);
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
    // The channels outlive this body; the recorder, which writes what it holds now, does not.
    m_channels->SetWireObserver(nullptr);
    if (m_recorder) {
        m_recorder->Settled = nullptr;
        m_recorder->FlushSoon = nullptr;
        m_recorder->WriteOut();
        tellDroppedRecords(false);
        tellUnwrittenRecords();
    }
}

void TForm1::StartRecording(std::unique_ptr<Recorder> recorder)
{
    m_channels->SetWireObserver(nullptr);
    m_recordingFlush->stop();
    delete m_recordingWriter;
    m_recordingWriter = nullptr;
    m_recorder = std::move(recorder);
    setWindowTitle(QString::fromUtf8(Caption));
    if (!m_recorder)
        return;
    if (!m_recorder->Recording()) {
        tellRecordingFailure(m_recorder->Failure());
        return;
    }
    m_recorder->OnFailure
        = [this](const RecordingFailure &failure) { tellRecordingFailure(failure); };
    // Told from the event loop, once: the first drop is found inside a datagram's handling.
    m_recorder->OnDropped = [this](std::uint64_t) {
        QTimer::singleShot(0, this, [this] { tellDroppedRecords(true); });
    };
    m_recordingWriter
        = new QSocketNotifier(m_recorder->WriterDescriptor(), QSocketNotifier::Read, this);
    connect(m_recordingWriter, &QSocketNotifier::activated, this, [this] {
        m_recordingWriter->setEnabled(false);
        if (m_recorder)
            m_recorder->CheckWriter();
    });
    recordChannels();
    setWindowTitle(QString::fromUtf8(RecordingCaption));
}

void TForm1::FlushRecording()
{
    if (m_recorder)
        m_recorder->WriteOut();
}

void TForm1::FlushRecordingSoon()
{
    if (!m_recorder)
        return;
    m_recorder->Flush();
    if (m_recorder->Recording() && m_recorder->Dropped() > 0)
        setWindowTitle(QStringLiteral("%1 (pominięto %2)")
                           .arg(QString::fromUtf8(IncompleteRecordingCaption))
                           .arg(m_recorder->Dropped()));
}

void TForm1::tellUnwrittenRecords()
{
    if (!m_recorder || m_recorder->Unwritten() == 0)
        return;
    std::fprintf(
        stderr, "ulmido: %s\n",
        QStringLiteral("Nagranie %1 nie jest jeszcze pełne: dysk nie przyjął zapisu w ciągu "
                       "%2 s; ostatnich rekordów: %3 proces zapisujący "
                       "(ulmido-record-writer) dopisze sam, gdy dysk pozwoli.")
            .arg(QString::fromLocal8Bit(m_recorder->Path().c_str()))
            .arg(Recorder::WriteOutWait.count())
            .arg(static_cast<qulonglong>(m_recorder->Unwritten()))
            .toUtf8()
            .constData());
    std::fflush(stderr);
}

void TForm1::tellDroppedRecords(bool first)
{
    if (!m_recorder || m_recorder->Dropped() == 0)
        return;
    const QString path = QString::fromLocal8Bit(m_recorder->Path().c_str());
    const auto dropped = static_cast<qulonglong>(m_recorder->Dropped());
    if (!first) {
        std::fprintf(stderr, "ulmido: %s\n",
                     QStringLiteral("Nagranie %1 jest niepełne: pominięto rekordów: %2.")
                         .arg(path)
                         .arg(dropped)
                         .toUtf8()
                         .constData());
        std::fflush(stderr);
        return;
    }
    if (m_recorder->Recording())
        setWindowTitle(QStringLiteral("%1 (pominięto %2)")
                           .arg(QString::fromUtf8(IncompleteRecordingCaption))
                           .arg(dropped));
    const QString text
        = QStringLiteral("Nagranie %1 jest niepełne: dysk nie nadąża z zapisem, więc pominięto "
                         "rekordów: %2 (i pomija kolejne, dopóki dysk nie nadąży).")
              .arg(path)
              .arg(dropped)
          + QStringLiteral("\n\nOdpowiedzi wychodzą bez opóźnień; program nagrywa dalej.");
    std::fprintf(stderr, "ulmido: %s\n",
                 text.section(QLatin1Char('\n'), 0, 0).toUtf8().constData());
    std::fflush(stderr);
    m_boxes->ShowMessage(text);
}

void TForm1::tellRecordingFailure(const RecordingFailure &failure)
{
    m_recordingFlush->stop();
    if (m_recordingWriter != nullptr)
        m_recordingWriter->setEnabled(false);
    setWindowTitle(QString::fromUtf8(Caption));
    const QString fault = (failure.stage == RecordingFailure::Opening
                               ? QStringLiteral("Nie można otworzyć pliku nagrania %1: %2")
                               : QStringLiteral("Nie można zapisać pliku nagrania %1: %2"))
                              .arg(QString::fromLocal8Bit(failure.path.c_str()),
                                   QString::fromUtf8(failure.reason.c_str()))
                          + (failure.lost > 0 ? QStringLiteral(" (rekordów poza plikiem: %1)")
                                                    .arg(static_cast<qulonglong>(failure.lost))
                                              : QString());
    // Said where the program was started too, at once, in one line: the box may wait behind
    // another one.
    TellOnStandardError(fault + QStringLiteral("; program działa dalej bez nagrywania"));
    const QString text = fault + QStringLiteral("\n\nProgram działa dalej bez nagrywania.");
    // From the event loop: the failure may be found while a box is about to open, or inside a
    // datagram's handling (the channels' report to the recorder among them), neither of which
    // should open a second box or stop the report from within. The recorder takes nothing more
    // meanwhile.
    QTimer::singleShot(0, this, [this, text] {
        m_channels->SetWireObserver(nullptr);
        m_boxes->ShowMessage(text);
    });
}

std::vector<CaptionPlace> TForm1::LabelPlaces()
{
    return LabelPlacesOf(Controls);
}

void TForm1::buildControls()
{
    PlaceWindow(*this, Place);
    BuildControls(*this, Controls, [this](auto &member, const QString &caption) {
        return Make(member, caption, this);
    });
}

template<typename Handler> void TForm1::guarded(Handler &&handler)
{
    RunHandler(*m_boxes, std::forward<Handler>(handler));
}

void TForm1::connectChannels()
{
    // No answer waits on the operator: their input sends the channels' answers first, as every
    // box does, and none is taken while a send waits for a host-name lookup.
    m_inputHold = new InputHold([channels = m_channels] { channels->SendAnswersFirst(); }, this);
    for (TNMUDP *channel : {NMUDP1, NMUDP2}) {
        connect(channel, &TNMUDP::LookupWait, this, [this](bool waiting) {
            if (waiting)
                m_inputHold->Begin();
            else
                m_inputHold->End();
        });
    }
    m_boxes->BeforeOpen = [this] {
        // Answers first: no answer waits on the operator, and the recording then holds them.
        m_channels->SendAnswersFirst();
        Memo1->Flush();
        Memo2->Flush();
        if (m_recorder)
            m_recorder->FlushSettled();
    };
    m_channels->DataReceived = [this](const ReceivedDatagram &datagram) { DataReceived(datagram); };
    // A refused answer is told like any handler's failure, once its datagram is handled.
    connect(m_channels, &ChannelSet::AnswerRefused, this, [this](const std::string &reason) {
        guarded([&reason] { throw UDPSockError(reason); });
    });
    connect(NMUDP1, &TNMUDP::InvalidHost, this, &TForm1::NMUDP1InvalidHost);
    connect(NMUDP2, &TNMUDP::InvalidHost, this, &TForm1::NMUDP2InvalidHost);
    // A recording is written out within its flush interval once records wait.
    m_recordingFlush->setSingleShot(true);
    m_recordingFlush->setTimerType(Qt::PreciseTimer);
    m_recordingFlush->setInterval(Recorder::FlushInterval);
    connect(m_recordingFlush, &QTimer::timeout, this, &TForm1::FlushRecordingSoon);
}

void TForm1::recordChannels()
{
    // Every datagram of the channels, both ways, and the reports for them, written in the order
    // of their times up to where the channels have taken everything.
    m_recorder->FlushSoon = [timer = m_recordingFlush] {
        if (!timer->isActive())
            timer->start();
    };
    m_channels->Record(*m_recorder);
}

void TForm1::connectHandlers()
{
    // The operator's input has settled the channels already (InputHold): a handler runs guarded.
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
}

void TForm1::reportUnboundPorts()
{
    for (TNMUDP *channel : {NMUDP1, NMUDP2}) {
        if (channel->BindError().empty())
            continue;
        const QString text = QStringLiteral("Nie można otworzyć portu %1: %2")
                                 .arg(channel->LocalPort)
                                 .arg(QString::fromUtf8(channel->BindError()));
        TellOnStandardError(text);
        m_boxes->ShowMessage(text);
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
    Edit4->setText(LocalPortText(channel));
}

void TForm1::LoadCommandList()
{
    const CommandListRead read = ReadCommandList(CommandListFileName);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(read.items.size()));
    for (const std::string &item : read.items)
        texts.append(FromWin1250(item));
    ComboBox1->addItems(texts);
    const int selected = InitialCommandIndex(read.items.size());
    if (selected >= 0)
        ComboBox1->setCurrentIndex(selected);
    if (read.bytesLeftOut > 0)
        tellCommandListCut(read);
}

QString TForm1::CommandListCutText(std::size_t items, std::uint64_t bytesLeftOut)
{
    static_assert(CommandListMostBytes == std::size_t(1) << 20, "the text names 1 MiB");
    return QStringLiteral("Plik %1 jest za długi na listę rozkazów (najwyżej %2 z pierwszego "
                          "1 MiB pliku). Wczytano: %3. Pominięto resztę pliku: %4.")
        .arg(QString::fromLatin1(CommandListFileName),
             PolishCount(CommandListMostItems, "pozycja", "pozycje", "pozycji"),
             PolishCount(items, "pozycja", "pozycje", "pozycji"),
             PolishCount(bytesLeftOut, "bajt", "bajty", "bajtów"));
}

void TForm1::tellCommandListCut(const CommandListRead &read)
{
    const QString text = CommandListCutText(read.items.size(), read.bytesLeftOut);
    // Said where the program was started at once, and in a box once the window is up.
    std::fprintf(stderr, "ulmido: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
    QTimer::singleShot(0, this, [this, text] { m_boxes->ShowMessage(text); });
}

void TForm1::Button1Click(QObject *)
{
    ApplyTarget();
    std::string line = ToWin1250(Edit1->text());
    if (line.size() > MaxDatagramSize)
        line.resize(MaxDatagramSize);
    const Datagram datagram = ComposeDatagram(line);
    if (datagram.length != 0)
        SelectedChannel(TermTypeRB->ItemIndex(), *NMUDP1, *NMUDP2)
            .SendDatagram(datagram.bytes.data(), DatagramBufferBound, datagram.length);
}

void TForm1::Button2Click(QObject *)
{
    std::string reason;
    if (!SaveFKeyFile(&reason)) {
        // The operator's sequences would be lost without a word; leaving stays their choice.
        const QString fault
            = QStringLiteral("Nie można zapisać pliku %1: %2")
                  .arg(QString::fromLatin1(FKeyFileName), QString::fromUtf8(reason));
        TellOnStandardError(fault);
        const QString question = fault + QStringLiteral("\n\nZakończyć bez zapisywania?");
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
    // The target is taken even when no frame goes out.
    ApplyTarget();
    const int selected = ComboBox1->currentIndex();
    std::optional<std::string> entry;
    if (selected >= 0)
        entry = ToWin1250(ComboBox1->itemText(selected));
    const int itemIndex = TermTypeRB->ItemIndex();
    const std::optional<OrderFrame> frame
        = OrderFrameFromFields(ToWin1250(TermNoE->text()), entry, OrderCounter,
                               SelectedType(itemIndex), CurrentLocalDateTime());
    if (!frame)
        return;
    // Every frame built uses up its counter value, whether or not the send then succeeds.
    OrderCounter = static_cast<std::uint8_t>(OrderCounter + 1);

    std::uint8_t buffer[DatagramBufferSize] = {};
    std::memcpy(buffer, frame->data(), frame->size());
    SelectedChannel(itemIndex, *NMUDP1, *NMUDP2)
        .SendDatagram(buffer, DatagramBufferBound, FrameSize);
}

void TForm1::DataReceived(const ReceivedDatagram &datagram)
{
    guarded([&] {
        if (datagram.channel == NMUDP1)
            NMUDP1DataReceived(datagram);
        else
            NMUDP2DataReceived(datagram);
    });
}

void TForm1::NMUDP1DataReceived(const ReceivedDatagram &datagram)
{
    ProcessDatagram(*NMUDP1, datagram);
}

void TForm1::NMUDP2DataReceived(const ReceivedDatagram &datagram)
{
    ProcessDatagram(*NMUDP2, datagram);
}

void TForm1::ProcessDatagram(TNMUDP &channel, const ReceivedDatagram &datagram)
{
    // Every call has its own area and its own handling, so a nested call cannot disturb this one.
    std::uint8_t area[DatagramBufferSize] = {};
    int count = 0;
    datagram.Read(area, DatagramBufferBound, count);
    SpareHandling room(m_spareHandlings);
    DatagramHandling &handling = room.Handling();
    HandleDatagram(area, count,
                   {net::DottedAddress(datagram.from), datagram.fromPort, datagram.fromSelf},
                   TermTypeRB->ItemIndex(), {false, channel.RemotePort}, handling);
    if (!handling.shown)
        return;

    // The reply first: no one can see the order of the steps within one datagram, and the
    // terminal waits for it. A datagram from one of the window's own channels has none, and so
    // leaves the channel's RemoteHost as it was. A reply that cannot be sent must not cost the
    // operator the datagram's line and fields: the remaining steps run, and the failure is
    // reported after them. The reply may wait for the rest of what the channels took; a refusal
    // by the system is then told by the set, once the datagram is handled.
    std::exception_ptr refused;
    if (handling.answer) {
        // The channel's terminal is the sender from now on; the answer goes to the sender's
        // address as received, at the port the decoder chose.
        channel.RemoteHost = handling.answer->host;
        try {
            channel.SendAnswerTo(datagram.from, handling.answer->port, handling.answer->bytes);
        } catch (...) {
            refused = std::current_exception();
        }
    }

    for (const DecodeStep &step : handling.steps) {
        switch (step.kind) {
        case DecodeStep::AddHexLine:
            AddReceivedLine(*Memo2, step.text);
            break;
        case DecodeStep::SendReply:
            // Carried out first, above: the terminal waits for the answer.
            break;
        case DecodeStep::AddLine:
            AddReceivedLine(*Memo1, step.text);
            break;
        case DecodeStep::SetTerminalNumber:
            SetFieldText(TermNoE, step.text);
            break;
        case DecodeStep::SetTerminalAddress:
            SetFieldText(TermIPE, step.text);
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
