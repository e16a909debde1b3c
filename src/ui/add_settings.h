#pragma once
#include <QDialog>

// The additional-parameters dialog, shown modelessly from the device menu.
// For now an empty shell that start-up creates hidden.
class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
};
