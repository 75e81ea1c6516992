// The main window.
//
// Data flow:
//   sending   Edit1 (or an F-key's stored line) -> ComposeDatagram -> the selected channel;
//             command list entry + TermNoE + OrderCounter -> OrderFrameFromFields -> the
//             selected channel.
//   receiving the channel set's datagrams, one value each, in the order the system received
//             them on either channel -> ProcessDatagram -> DecodeDatagram -> steps: the reply
//             first (same channel), then in order the dump line (Memo2), the decoded line
//             (Memo1), the terminal fields, the notice. A datagram from one of the window's own
//             channels is not answered; a reply that the system refuses is reported after the
//             other steps. The set takes waiting datagrams in batches and sends their replies
//             together; they leave before any box opens and before any operator input (both
//             send the set's answers first: ChannelSet::SendAnswersFirst).
//   recording every datagram of both channels, both ways, and the ICMP errors the system reports
//             for the program's own -> the Recorder, when one is started; the caption says so.
// Every handler runs through RunHandler, so a channel failure ends the handler in the exception
// box and the program goes on. While a send waits for a host-name lookup the window takes no
// input (InputHold).
#pragma once

#include "Efki.h"
#include "Look.h"
#include "Protocol.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChannelSet;
class InputHold;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Dialogs;
class OneBoxPerText;
class QSocketNotifier;
class QTimer;
class Recorder;
struct ReceivedDatagram;
struct RecordingFailure;
class TMemo;
class TNMUDP;
class TRadioGroup;
struct DatagramHandling;
struct CommandListRead;

class TForm1;

// The counter carried by every command frame, advanced modulo 256 for each frame built.
extern std::uint8_t OrderCounter;

extern TForm1 *Form1;

class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Where both channels send until the operator types a terminal's address.
    static const char DefaultTerminalAddress[];

    // Builds the window and both channels, bound to the given local ports (0: one of the system's
    // choosing, which "Lokalny numer portu" then shows) and sending to the given terminal
    // address, and runs the start-up steps. Throws UDPSockError when a channel cannot create its
    // socket.
    explicit TForm1(Dialogs &dialogs, int gprsLocalPort = GprsPort,
                    int ethernetLocalPort = EthernetPort,
                    const std::string &terminalAddress = DefaultTerminalAddress,
                    QWidget *parent = nullptr);
    ~TForm1() override;

    // Every label's caption and the size the control table gives it.
    static std::vector<CaptionPlace> LabelPlaces();

    // Controls, named as the operator's manual names them.
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
    QLineEdit *TermIPE, *Edit3, *Edit4, *TermNoE, *Edit1;
    QComboBox *ComboBox1;
    QPushButton *SendOrderBtn, *Button1, *Button2, *Button3, *Button16;
    QPushButton *FKeyButtons[FKeyCount]; // Button4 ... Button15: "F1" ... "F12"
    TRadioGroup *TermTypeRB;
    TMemo *Memo1, *Memo2;
    TNMUDP *NMUDP1, *NMUDP2;

    // Handlers.
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    // "F1" ... "F12": the entry's line into Edit1, then Button1Click.
    void Button4Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button6Click(QObject *Sender);
    void Button7Click(QObject *Sender);
    void Button8Click(QObject *Sender);
    void Button9Click(QObject *Sender);
    void Button10Click(QObject *Sender);
    void Button11Click(QObject *Sender);
    void Button12Click(QObject *Sender);
    void Button13Click(QObject *Sender);
    void Button14Click(QObject *Sender);
    void Button15Click(QObject *Sender);
    void Button16Click(QObject *Sender);
    void SendOrderBtnClick(QObject *Sender);
    void TermTypeRBClick();
    // Each datagram that arrives on either channel, in the order of arrival.
    void DataReceived(const ReceivedDatagram &datagram);
    void NMUDP1DataReceived(const ReceivedDatagram &datagram);
    void NMUDP2DataReceived(const ReceivedDatagram &datagram);
    void NMUDP1InvalidHost(bool &handled);
    void NMUDP2InvalidHost(bool &handled);
    void NMUDP1BufferInvalidPP(bool &handled, std::vector<std::uint8_t> &Buff, int &length);

    void ApplyTarget();
    // The command list into ComboBox1. A file cut at the reading's bounds is told once in a box
    // and in the same words on standard error, in the text below.
    void LoadCommandList();
    static QString CommandListCutText(std::size_t items, std::uint64_t bytesLeftOut);

    // From now on every datagram that either channel receives or sends goes to recorder, which
    // the window keeps and flushes before each box and when it is destroyed, and the caption says
    // that the run records. A recorder that could not open its file, or that fails later, is told
    // once in a box and in the same words on standard error, and the window goes on without
    // recording. Records dropped because the disk did not keep up are told once in a box and on
    // standard error, the caption then says that the recording is incomplete and by how many
    // records, and the count is said on standard error again when the window goes.
    void StartRecording(std::unique_ptr<Recorder> recorder);
    // Writes everything the recording holds in memory to its file; nothing when not recording.
    void FlushRecording();

    // The window's caption, and the same while it records.
    static const char Caption[];
    static const char RecordingCaption[];
    // While recording, once records were dropped because the disk did not keep up.
    static const char IncompleteRecordingCaption[];

    // The channels, which take the datagrams of both and send their answers.
    ChannelSet *Channels() const { return m_channels; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The window's place and its controls, from the control table.
    void buildControls();
    // The channels' wiring, in one place: their datagrams to ProcessDatagram, their refusals and
    // invalid hosts to boxes, their answers sent before every box and every operator input, the
    // input held while a send waits for a lookup, and (recordChannels, once a recording starts)
    // everything they see to the recorder.
    void connectChannels();
    void recordChannels();
    // The operator's buttons, each run guarded.
    void connectHandlers();
    void reportUnboundPorts();
    void invalidHost(TNMUDP &channel, bool &handled);
    void FKeyClick(int entry);
    void ProcessDatagram(TNMUDP &channel, const ReceivedDatagram &datagram);
    template<typename Handler> void guarded(Handler &&handler);
    void tellRecordingFailure(const RecordingFailure &failure);
    // The flush timer: tells the recorder how far it may write, and the caption the drops.
    void FlushRecordingSoon();
    // Records dropped: first in a box and on standard error, else (the window going) the count
    // on standard error.
    void tellDroppedRecords(bool first);
    // At the end: records the writer still had to write when the program stopped waiting.
    void tellUnwrittenRecords();
    void tellCommandListCut(const CommandListRead &read);

    std::unique_ptr<OneBoxPerText> m_boxes;
    std::unique_ptr<Recorder> m_recorder;
    // Writes the recording within its flush interval once records wait.
    QTimer *m_recordingFlush = nullptr;
    // Watches the recorder's writer, whose end is told at once.
    QSocketNotifier *m_recordingWriter = nullptr;
    ChannelSet *m_channels = nullptr;
    InputHold *m_inputHold = nullptr;
    // The room of ProcessDatagram's decodings, kept from datagram to datagram: one in use for
    // each handling under way (a notice's box lets another run inside it), the rest spare.
    std::vector<std::unique_ptr<DatagramHandling>> m_spareHandlings;
};
