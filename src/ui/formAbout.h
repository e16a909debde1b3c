#pragma once
// The About window: program version, the maker's name and two web links.
// Created hidden at start and shown modally from the main menu.

#include <QDialog>
#include <QUrl>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

// The maker's legal name and the two web addresses, chosen when the program
// is built (CMake cache variables).
QString MakerLegalName();
QString MakerSiteUrl();
QString DevicePageUrl();

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // Hands an address to the desktop's default browser. Tests replace it.
    using UrlOpener = std::function<void(const QUrl&)>;
    static UrlOpener OpenUrl;

    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;   // maker's legal name
    QLabel* Label2 = nullptr;   // maker's name
    QLabel* Label3 = nullptr;   // program version
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;   // link: maker's web site
    QLabel* Label7 = nullptr;   // link: the device's page
    // Closes the window, as Esc, Enter and the close box do.
    QPushButton* btnClose = nullptr;

    void Label6Click();
    void Label7Click();

    // The picture shown in Image1, drawn by the program itself.
    static QPixmap DrawDeviceIcon();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
