#pragma once
#include <QGroupBox>
#include <functional>

class QButtonGroup;
class QRadioButton;

// A framed group of radio items with one selected index (-1: none, until
// someone chooses or the program clears the choice). Its click notification
// comes on every change of the selected item, whether the operator or the
// program made it, and never when nothing changes.
//
// The keyboard works as in any radio group: the group is one stop of the Tab
// order, entered at the selected item (the first when none is selected); the
// arrow keys move the focus and the choice to the previous (Up, Left) or next
// (Down, Right) item, without wrapping; Space chooses the focused item.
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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choiceToggled();
    void moveChoice(int from, int step);
    void keepTabStopOnChoice();

    QButtonGroup* buttons_;
    int itemIndex_ = -1;
};
