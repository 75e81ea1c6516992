// A multi-line pane that lines are appended to: the decoded lines and the hexadecimal dump.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class TMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);

    void AddLine(const QString &line);
    void Clear();
    QStringList Lines() const;
    int LineCount() const;

private:
    bool holdsNoLine() const;

    bool m_hasLines = false;
};
