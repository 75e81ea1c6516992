/*
 * Runs tshark as a child process with a private temporary home, makes sure it loads the tested
 * ulmido dissector plugin, and reads back, frame by frame, the Info column, the dissector's
 * references between frames and its warnings. Prepare must come first. It finds tshark and creates
 * the home. It then checks an installed copy of the plugin or copies the tested one into the
 * personal plugin folder, and as root arranges for tshark to run as user 65534. Last, it confirms
 * the load through Loads. Every call goes through RunProgram, which applies that home and user
 * switch. Run adds -n, Glossary asks for a -G report, and View reads a capture twice: once as JSON
 * for the Info column and once as PDML for the tree.
 */
#include "Tshark.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <unistd.h>

namespace {

// Applied separately to starting and to finishing each tshark process.
constexpr int TimeoutMs = 120000;

// tshark says so whenever it runs as root, which is how the tests run in CI.
bool IsRootNotice(const QString &line)
{
    // RunProgram skips such lines, so a run as root with nothing else on stderr still succeeds.
    return line.startsWith(QLatin1String("Running as user \"root\""));
}

// The dissector's references from one frame to another, in the order the tree holds them.
const QStringList FrameReferences {
    QStringLiteral("ulmido.ack_in"),         QStringLiteral("ulmido.ack_of"),
    QStringLiteral("ulmido.undelivered_in"), QStringLiteral("ulmido.undelivered_of"),
    QStringLiteral("ulmido.retransmission"), QStringLiteral("ulmido.wrong_port_in"),
    QStringLiteral("ulmido.wrong_port_of"),  QStringLiteral("ulmido.icmp_in"),
    QStringLiteral("ulmido.icmp_of"),
};

// The folder that `tshark -G folders` lists under the name ("Global Plugins"), or empty.
QString Folder(const QString &folders, const char *name)
{
    // MultilineOption lets ^ and $ match at each line of the listing, so a line such as "Global
    // Plugins:   /some/path" yields "/some/path"; with no matching line captured(1) is empty, and
    // so is the result.
    const QRegularExpression line(QStringLiteral("^") + QLatin1String(name)
                                      + QStringLiteral(":\\s*(.*)$"),
                                  QRegularExpression::MultilineOption);
    return line.match(folders).captured(1).trimmed();
}

// The field's attribute, in the PDML of one frame.
QString Attribute(const QXmlStreamReader &xml, const char *name)
{
    // An absent attribute gives an empty string.
    return xml.attributes().value(QLatin1String(name)).toString();
}

} // namespace

Tshark::Status Tshark::Prepare(const QString &dissector, QString &error)
{
    // An empty result means tshark is not on PATH, reported as Absent rather than Unusable.
    m_program = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (m_program.isEmpty()) {
        error = QStringLiteral("tshark is not installed (scripts/deps.sh installs it)");
        return Absent;
    }
    // Owned by this object and used as HOME for every run; RunProgram dereferences it, so no run
    // may come before this.
    m_home = std::make_unique<QTemporaryDir>();
    if (!m_home->isValid()) {
        error = QStringLiteral("no temporary folder: ") + m_home->errorString();
        return Unusable;
    }

    QByteArray folders;
    // The folders are listed with HOME already set to the temporary home, so the personal folder
    // named here lies in it.
    if (!RunProgram({QStringLiteral("-G"), QStringLiteral("folders")}, folders, error))
        return Unusable;
    const QString listed = QString::fromUtf8(folders);
    // Wireshark loads dissector plugins from epan/ below its plugin folders, the personal one
    // only for a user other than root: tshark then runs as nobody, with the tested plugin in the
    // personal folder of its home.
    const QString global = Folder(listed, "Global Plugins");
    const QString personal = Folder(listed, "Personal Plugins");
    QFile installed(QDir(global).filePath(QStringLiteral("epan/ulmido.so")));
    // A matching installed copy is loaded from the global folder and nothing is copied.
    if (!global.isEmpty() && installed.exists()) {
        QFile tested(dissector);
        if (!installed.open(QIODevice::ReadOnly) || !tested.open(QIODevice::ReadOnly)
            || installed.readAll() != tested.readAll()) {
            error = installed.fileName() + QStringLiteral(" is installed and differs from ")
                    + dissector
                    + QStringLiteral("; tshark loads it with any other copy. Install the "
                                     "current package or remove the installed one.");
            return Unusable;
        }
        return Loads(error) ? Ready : Unusable;
    }
    // The copy is made only below the temporary home.
    if (personal.isEmpty() || !personal.startsWith(m_home->path())) {
        error = QStringLiteral("tshark names no personal plugin folder in its home");
        return Unusable;
    }
    const QString epan = QDir(personal).filePath(QStringLiteral("epan"));
    // QFile::copy does not overwrite an existing file; the home is new on each Prepare.
    if (!QDir().mkpath(epan) || !QFile::copy(dissector, QDir(epan).filePath("ulmido.so"))) {
        error = QStringLiteral("cannot put the plugin into ") + epan;
        return Unusable;
    }
    // Each folder from epan up to the home itself gets read and execute for others, so that user
    // 65534 can reach and read the plugin; the loop stops once the path leaves the home.
    if (::geteuid() == 0) {
        // The home is nobody's to read; tshark writes nothing there.
        for (QString path = epan;
             path.startsWith(m_home->path()) && path.size() >= m_home->path().size();
             path = QFileInfo(path).path()) {
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther
                                            | QFileDevice::ExeOther);
        }
        // setpriv's options, ending with "--" before tshark's path and arguments.
        m_asUser = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"), QStringLiteral("--")};
    }
    return Loads(error) ? Ready : Unusable;
}

bool Tshark::Loads(QString &error)
{
    QByteArray plugins;
    // The plugins report lists one plugin per line, its file name first, so the name must start a
    // line and be followed by whitespace.
    if (!Glossary(QStringLiteral("plugins"), plugins, error))
        return false;
    if (!QString::fromUtf8(plugins).contains(QRegularExpression(
            QStringLiteral("^ulmido\\.so\\s"), QRegularExpression::MultilineOption))) {
        error = QStringLiteral("tshark does not load the plugin");
        return false;
    }
    // Loaded and its preference known: an empty capture read with the preference set.
    QFile empty(QDir(m_home->path()).filePath(QStringLiteral("empty.pcap")));
    // A pcap file header and no record: magic, version 2.4, time zone and accuracy 0, snapshot
    // length 65535, LINKTYPE_RAW; little-endian.
    static const char header[] = "\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00"
                                 "\x00\x00\xff\xff\x00\x00\x65\x00\x00\x00";
    QByteArray output;
    // sizeof header counts the literal's terminating NUL; minus one writes exactly the 24 header
    // bytes.
    if (!empty.open(QIODevice::WriteOnly) || empty.write(header, sizeof header - 1) < 0) {
        error = empty.fileName() + QStringLiteral(": ") + empty.errorString();
        return false;
    }
    empty.close();
    // The preference exists only if the dissector registered it, and RunProgram fails on a
    // non-zero exit or any stderr line, so this run checks both the load and the preference.
    if (!Run({QStringLiteral("-o"), QStringLiteral("ulmido.ports:1024,8024"), QStringLiteral("-r"),
              empty.fileName()},
             output, error)) {
        error = QStringLiteral("the dissector does not load: ") + error;
        return false;
    }
    return true;
}

bool Tshark::RunProgram(const QStringList &arguments, QByteArray &output, QString &error) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With HOME replaced and XDG_CONFIG_HOME removed, tshark takes its personal folders from the
    // temporary home, not from the caller's environment.
    environment.insert(QStringLiteral("HOME"), m_home->path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    process.setProcessEnvironment(environment);
    // m_asUser is set only when Prepare ran as root.
    if (m_asUser.isEmpty())
        process.start(m_program, arguments);
    else
        process.start(QStringLiteral("setpriv"), m_asUser + QStringList {m_program} + arguments);
    const QString command = QStringLiteral("tshark ") + arguments.join(QLatin1Char(' '));
    // On a failed start or a timeout the process is killed and waited for, so none is left
    // running.
    if (!process.waitForStarted(TimeoutMs) || !process.waitForFinished(TimeoutMs)) {
        error = command + QStringLiteral(": ") + process.errorString();
        process.kill();
        process.waitForFinished();
        return false;
    }
    output = process.readAllStandardOutput();
    QStringList complaints;
    // Any stderr line other than a blank one or the root notice fails the run, even with exit
    // status 0.
    for (const QString &line : QString::fromUtf8(process.readAllStandardError()).split('\n')) {
        if (!line.trimmed().isEmpty() && !IsRootNotice(line))
            complaints.append(line);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || !complaints.isEmpty()) {
        error = command + QStringLiteral(": exit status %1\n").arg(process.exitCode())
                + complaints.join(QLatin1Char('\n'));
        return false;
    }
    return true;
}

bool Tshark::Run(const QStringList &arguments, QByteArray &output, QString &error) const
{
    // -n turns off name resolution, so the Info column shows addresses and ports as numbers.
    return RunProgram(QStringList {QStringLiteral("-n")} + arguments, output, error);
}

bool Tshark::Glossary(const QString &report, QByteArray &output, QString &error) const
{
    // -G comes first, before any other option.
    return RunProgram(QStringList {QStringLiteral("-G"), report}, output, error);
}

bool Tshark::View(const QString &capture, const std::vector<std::uint16_t> &ports,
                  std::map<int, FrameView> &frames, int &total, QString &error) const
{
    // frames is cleared here; total is reset only after the JSON pass has parsed.
    frames.clear();
    // Two passes: a report learns of its acknowledgement only once the whole capture is read.
    QStringList read {QStringLiteral("-2"), QStringLiteral("-r"), capture};
    if (!ports.empty()) {
        QStringList list;
        for (const std::uint16_t port : ports)
            list.append(QString::number(port));
        // Ports 1024 and 8024, for example, give "-o ulmido.ports:1024,8024".
        read << QStringLiteral("-o") << QStringLiteral("ulmido.ports:") + list.join(',');
    }

    QByteArray json;
    // With -T json and -e, each field's value arrives as an array of strings; only the first is
    // used.
    if (!Run(read
                 + QStringList {QStringLiteral("-T"), QStringLiteral("json"), QStringLiteral("-e"),
                                QStringLiteral("frame.number"), QStringLiteral("-e"),
                                QStringLiteral("_ws.col.Info")},
             json, error))
        return false;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = QStringLiteral("tshark's JSON: ") + parse.errorString();
        return false;
    }
    total = 0;
    for (const QJsonValue &packet : document.array()) {
        const QJsonObject layers
            = packet.toObject().value("_source").toObject().value("layers").toObject();
        // The frame number arrives as a string; a missing one gives 0.
        const int number = layers.value("frame.number").toArray().at(0).toString().toInt();
        frames[number].info = layers.value("_ws.col.Info").toArray().at(0).toString();
        ++total;
    }

    QByteArray pdml;
    if (!Run(read + QStringList {QStringLiteral("-T"), QStringLiteral("pdml")}, pdml, error))
        return false;
    // The PDML walk gives each packet the frame named by its first "num" field, appends the frame
    // references in tree order, and keeps an expert item's message only if its severity is a
    // warning.
    QXmlStreamReader xml(pdml);
    FrameView *frame = nullptr;
    // Inside an expert item: its message and whether it is a warning.
    int expertDepth = -1;
    int depth = 0;
    QString message;
    bool warning = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const QString name = Attribute(xml, "name");
            if (xml.name() == QLatin1String("packet")) {
                // Cleared at each packet, so that only the packet's first "num" field picks the
                // frame.
                frame = nullptr;
            } else if (name == QLatin1String("num") && !frame) {
                // operator[] adds the frame if the JSON pass lacked it; the pointer stays valid
                // because std::map does not move its elements on insertion.
                frame = &frames[Attribute(xml, "show").toInt()];
            } else if (frame && FrameReferences.contains(name)) {
                // The showname is the full line that the tree shows for the reference.
                frame->pairing.append(Attribute(xml, "showname"));
            } else if (name == QLatin1String("_ws.expert")) {
                expertDepth = depth;
                message.clear();
                warning = false;
            } else if (expertDepth >= 0 && name == QLatin1String("_ws.expert.message")) {
                message = Attribute(xml, "show");
            } else if (expertDepth >= 0 && name == QLatin1String("_ws.expert.severity")) {
                warning = Attribute(xml, "showname").endsWith(QLatin1String(": Warning"));
            }
        } else if (xml.isEndElement()) {
            // The expert item ends at the end element of the depth where it began; its message is
            // kept only if its severity was a warning.
            if (depth == expertDepth) {
                if (frame && warning)
                    frame->warnings.append(message);
                expertDepth = -1;
            }
            --depth;
        }
    }
    // A truncated or malformed document stops the loop and is reported here.
    if (xml.hasError()) {
        error = QStringLiteral("tshark's PDML: ") + xml.errorString();
        return false;
    }
    return true;
}
