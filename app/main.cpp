// Ulmido: exercises a terminal of the alarm-monitoring system over UDP.

#include "Main.h"
#include "Vcl.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The program reads no arguments of its own; Qt's own (-platform and the like) still apply.
    QApplication application(argc, argv);
    // Only the name: a display name would be added to every window's caption.
    QApplication::setApplicationName(QStringLiteral("Ulmido"));

    QtDialogs dialogs;
    try {
        TForm1 window(dialogs);
        window.show();
        QApplication::exec();
    } catch (const std::exception &e) {
        dialogs.ShowException(QString::fromUtf8(e.what()));
    }
    return 0;
}
