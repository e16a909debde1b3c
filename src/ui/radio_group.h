#pragma once
#include <QGroupBox>
#include <functional>

class QButtonGroup;
class QRadioButton;

// A framed group of radio items with one selected index (-1: none). Its click
// notification comes on every change of the selected item, whether the
// operator or the program made it, and never when nothing changes.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;
    int Count() const;

    std::function<void(TRadioGroup* sender)> OnClick;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void select(int index);

    QButtonGroup* buttons_;
    int itemIndex_ = -1;
};
