/*
 * Asks for a network port address and closes with OK only once the address parses. The constructor
 * builds the line, a hidden problem label and the buttons; accept() parses the text and either
 * stores the result in address_ and closes, or shows the reason and leaves the dialog open for
 * another try.
 */
#include "ui/network_port_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TNetworkPortDialog::TNetworkPortDialog(const QString& address, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NetworkPortDialog"));
    setWindowTitle(tr("Сетевой порт"));
    auto* column = new QVBoxLayout(this);

    auto* explanation = new QLabel(
        tr("Устройство, подключённое к серверу последовательных портов. Адрес: rfc2217://УЗЕЛ:ПОРТ (протокол "
           "RFC 2217: скорость линии задаёт программа) или tcp://УЗЕЛ:ПОРТ (байты линии как есть: скорость "
           "задана на сервере)."),
        this);
    explanation->setObjectName(QStringLiteral("Explanation"));
    explanation->setWordWrap(true);
    explanation->setTextFormat(Qt::PlainText);
    column->addWidget(explanation);

    AddressEdit = new QLineEdit(address, this);
    AddressEdit->setObjectName(QStringLiteral("AddressEdit"));
    // The two forms, in the words they are typed in.
    AddressEdit->setPlaceholderText(QStringLiteral("rfc2217://192.168.1.20:4000, tcp://192.168.1.20:4001"));
    column->addWidget(AddressEdit);

    Problem = new QLabel(this);
    Problem->setObjectName(QStringLiteral("Problem"));
    Problem->setWordWrap(true);
    // The message can repeat what was typed; plain text keeps characters such as "<" from being
    // taken as markup.
    Problem->setTextFormat(Qt::PlainText);
    Problem->setStyleSheet(QStringLiteral("color: #b00000"));
    // A hidden widget takes no room in the layout, so the size computed below leaves the message
    // out.
    Problem->setVisible(false);
    column->addWidget(Problem);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OkButton"));
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
    // accept is virtual, so OK runs the override below rather than closing at once.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addStretch(1);
    column->addWidget(buttons);
    constexpr int Width = 460;
    // Wrapped text needs a height that depends on the width, so the layout is asked for its height
    // at 460 pixels; this has to follow the last addWidget to count the whole content.
    resize(Width, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(Width) : sizeHint().height());
}

void TNetworkPortDialog::accept()
{
    // Spaces around a pasted address are no part of it.
    const QString text = AddressEdit->text().trimmed();
    QString error;
    // Assigned on failure too, so address_ is empty after a refused text and a later Cancel leaves
    // no address behind.
    address_ = ParseNetworkPortAddress(text, &error);
    if (address_) {
        QDialog::accept();
        return;
    }
    // The parser names the text and what is wrong with it; a text that is no
    // network address at all it leaves unnamed.
    Problem->setText(error.isEmpty() ? tr("Адрес должен быть вида rfc2217://УЗЕЛ:ПОРТ или tcp://УЗЕЛ:ПОРТ")
                                     : tr("Адрес записан неверно: %1").arg(error));
    // The message stays while the text is edited, until the next OK replaces it or closes the
    // dialog.
    Problem->setVisible(true);
    AddressEdit->setFocus();
}
