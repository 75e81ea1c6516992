// The main window.
//
// Data flow:
//   sending   Edit1 (or an F-key's stored line) -> ComposeDatagram -> the selected channel;
//             command list entry + TermNoE + OrderCounter -> OrderFrameFromFields -> the
//             selected channel.
//   receiving a channel's datagram -> ProcessDatagram -> DecodeDatagram -> steps, carried out
//             in order: dump line (Memo2), reply (same channel), decoded line (Memo1), the
//             terminal fields, the notice. A datagram from one of the window's own channels is
//             not answered; a reply that the system refuses is reported after the other steps.
//             A channel takes waiting datagrams in batches and sends the batch's replies
//             together; they leave before any box opens and before any operator action.
//   recording every datagram of both channels, both ways -> the Recorder, when one is started.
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

class HostAddresses;
class InputHold;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Dialogs;
class OneBoxPerText;
class Recorder;
struct RecordingFailure;
class TMemo;
class TNMUDP;
class TRadioGroup;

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
    void NMUDP1DataReceived(TNMUDP *Sender, int NumberBytes, const std::string &FromIP);
    void NMUDP2DataReceived(TNMUDP *Sender, int NumberBytes, const std::string &FromIP);
    void NMUDP1InvalidHost(bool &handled);
    void NMUDP2InvalidHost(bool &handled);
    void NMUDP1BufferInvalidPP(bool &handled, std::vector<std::uint8_t> &Buff, int &length);

    void ApplyTarget();
    void LoadCommandList();

    // From now on every datagram that either channel receives or sends goes to recorder, which
    // the window keeps and flushes before each box and when it is destroyed. A recorder that
    // could not open its file, or that fails later, is told once in a box, and the window goes
    // on without recording.
    void StartRecording(std::unique_ptr<Recorder> recorder);
    // Writes what the recording holds in memory to its file; nothing when not recording.
    void FlushRecording();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The window's place and its controls, from the control table.
    void buildControls();
    void connectHandlers();
    void reportUnboundPorts();
    void invalidHost(TNMUDP &channel, bool &handled);
    void FKeyClick(int entry);
    void ProcessDatagram(TNMUDP &channel, int NumberBytes, const std::string &FromIP);
    bool isHostAddress(const TNMUDP &channel, std::uint64_t batch, const std::string &address);
    template<typename Handler> void guarded(Handler &&handler);
    template<typename Handler> void operatorAction(Handler &&handler);
    void tellRecordingFailure(const RecordingFailure &failure);

    std::unique_ptr<OneBoxPerText> m_boxes;
    std::unique_ptr<Recorder> m_recorder;
    InputHold *m_inputHold = nullptr;
    // This host's addresses, brought up to date once for each batch that a channel takes: every
    // datagram of a batch was sent before the batch was taken, so any change of the addresses
    // that could matter to one of them had been announced by then.
    std::unique_ptr<HostAddresses> m_hostAddresses;
    const TNMUDP *m_addressesChannel = nullptr;
    std::uint64_t m_addressesBatch = 0;
};
