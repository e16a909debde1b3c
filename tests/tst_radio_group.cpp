// The radio group: one choice (or none yet), a click notification on every
// change of it, and the keyboard of a radio group: Tab enters at the chosen
// item, the arrow keys move the choice, Space chooses the focused item.

#include "ui/channel_editor.h"
#include "main_form_fixture.h"
#include "ui/radio_group.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// A window with an edit before and after a three-item group, as a page has,
// that records each click notification as the group's index at that moment.
struct GroupFixture {
    QWidget window;
    QLineEdit* before = nullptr;
    TRadioGroup* group = nullptr;
    QLineEdit* after = nullptr;
    QList<int> notified;

    explicit GroupFixture(int chosen)
    {
        before = new QLineEdit(&window);
        before->setGeometry(8, 8, 100, 21);
        group = new TRadioGroup(QStringLiteral("После вывода сообщения:"), ChannelTexts::AfterMessageItems(), &window);
        group->setGeometry(8, 31, 241, 86);
        group->SetItemIndex(chosen);
        group->OnClick = [this](TRadioGroup* sender) {
            QCOMPARE(sender, group);
            notified.append(sender->ItemIndex());
        };
        after = new QLineEdit(&window);
        after->setGeometry(8, 120, 100, 21);
        window.resize(260, 150);
        window.show();
    }
    bool Activate()
    {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        before->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitFor([this] { return QApplication::focusWidget() == before; });
    }
    // A key as the keyboard delivers it: to the window's focus widget.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }
    QList<bool> Checked() const
    {
        QList<bool> checked;
        for (int i = 0; i < group->Count(); ++i)
            checked.append(group->Item(i)->isChecked());
        return checked;
    }
    QList<bool> OnlyChecked(int index) const
    {
        QList<bool> checked;
        for (int i = 0; i < group->Count(); ++i)
            checked.append(i == index);
        return checked;
    }
};
}

class TestRadioGroup : public QObject {
    Q_OBJECT
private slots:
    void arrowKeysMoveTheChoice_data();
    void arrowKeysMoveTheChoice();
    void tabEntersAtTheChosenItem_data();
    void tabEntersAtTheChosenItem();
    void keyChoosesInAGroupWithNoChoice_data();
    void keyChoosesInAGroupWithNoChoice();
    void programChangesNotifyOnlyOnChange();
    void choosingTheChosenItemRaisesNothing();
    void everyPageChoosesByKeyboard_data();
    void everyPageChoosesByKeyboard();
};

void TestRadioGroup::arrowKeysMoveTheChoice_data()
{
    QTest::addColumn<Qt::Key>("forward");
    QTest::addColumn<Qt::Key>("back");
    QTest::newRow("down and up") << Qt::Key_Down << Qt::Key_Up;
    QTest::newRow("right and left") << Qt::Key_Right << Qt::Key_Left;
}

void TestRadioGroup::arrowKeysMoveTheChoice()
{
    QFETCH(Qt::Key, forward);
    QFETCH(Qt::Key, back);
    GroupFixture f(0);
    QVERIFY(f.Activate());
    f.Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.group->Item(0));

    // Each step moves the focus and the choice together and notifies once;
    // at either end the key changes nothing.
    const struct {
        Qt::Key key;
        int index;
        QList<int> notified;
    } steps[] = {
        {forward, 1, {1}},       {forward, 2, {1, 2}},       {forward, 2, {1, 2}},
        {back, 1, {1, 2, 1}},    {back, 0, {1, 2, 1, 0}},    {back, 0, {1, 2, 1, 0}},
    };
    for (const auto& step : steps) {
        f.Press(step.key);
        QCOMPARE(f.group->ItemIndex(), step.index);
        QCOMPARE(QApplication::focusWidget(), f.group->Item(step.index));
        QCOMPARE(f.Checked(), f.OnlyChecked(step.index));
        QCOMPARE(f.notified, step.notified);
    }
}

void TestRadioGroup::tabEntersAtTheChosenItem_data()
{
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("entered");   // the item Tab lands on
    QTest::newRow("none chosen: the first") << -1 << 0;
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("second") << 1 << 1;
    QTest::newRow("third") << 2 << 2;
}

void TestRadioGroup::tabEntersAtTheChosenItem()
{
    QFETCH(int, chosen);
    QFETCH(int, entered);
    GroupFixture f(chosen);
    QVERIFY(f.Activate());
    // The group is one stop of the Tab order, in both directions, and
    // entering it chooses nothing.
    f.Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.group->Item(entered));
    f.Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.after);
    f.Press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), f.group->Item(entered));
    f.Press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), f.before);
    QCOMPARE(f.group->ItemIndex(), chosen);
    QVERIFY(f.notified.isEmpty());

    // A choice the program makes moves the stop with it.
    f.group->SetItemIndex(2);
    f.Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.group->Item(2));
}

void TestRadioGroup::keyChoosesInAGroupWithNoChoice_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("chosen");
    QTest::newRow("space: the focused item") << Qt::Key_Space << 0;
    QTest::newRow("down: the next item") << Qt::Key_Down << 1;
    QTest::newRow("right: the next item") << Qt::Key_Right << 1;
}

void TestRadioGroup::keyChoosesInAGroupWithNoChoice()
{
    QFETCH(Qt::Key, key);
    QFETCH(int, chosen);
    GroupFixture f(-1);
    QVERIFY(f.Activate());
    f.Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.group->Item(0));
    QCOMPARE(f.Checked(), f.OnlyChecked(-1));
    f.Press(key);
    QCOMPARE(f.group->ItemIndex(), chosen);
    QCOMPARE(QApplication::focusWidget(), f.group->Item(chosen));
    QCOMPARE(f.Checked(), f.OnlyChecked(chosen));
    QCOMPARE(f.notified, QList<int>{chosen});
}

void TestRadioGroup::programChangesNotifyOnlyOnChange()
{
    GroupFixture f(-1);
    QCOMPARE(f.group->ItemIndex(), -1);
    f.group->SetItemIndex(2);
    f.group->SetItemIndex(2);
    QCOMPARE(f.notified, QList<int>{2});
    f.group->SetItemIndex(0);
    QCOMPARE(f.Checked(), f.OnlyChecked(0));
    f.group->SetItemIndex(-1);   // clears the choice
    QCOMPARE(f.group->ItemIndex(), -1);
    QCOMPARE(f.Checked(), f.OnlyChecked(-1));
    f.group->SetItemIndex(-1);
    f.group->SetItemIndex(3);    // no such item: nothing changes
    f.group->SetItemIndex(-2);
    QCOMPARE(f.group->ItemIndex(), -1);
    QCOMPARE(f.notified, (QList<int>{2, 0, -1}));
    f.group->SetItemIndex(1);
    QCOMPARE(f.Checked(), f.OnlyChecked(1));
    QCOMPARE(f.notified, (QList<int>{2, 0, -1, 1}));
}

void TestRadioGroup::choosingTheChosenItemRaisesNothing()
{
    GroupFixture f(1);
    QVERIFY(f.Activate());
    QTest::mouseClick(f.group->Item(1), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), f.group->Item(1));
    f.Press(Qt::Key_Space);
    QCOMPARE(f.group->ItemIndex(), 1);
    QCOMPARE(f.Checked(), f.OnlyChecked(1));
    QVERIFY(f.notified.isEmpty());
    QTest::mouseClick(f.group->Item(2), Qt::LeftButton);
    QCOMPARE(f.group->ItemIndex(), 2);
    QCOMPARE(f.Checked(), f.OnlyChecked(2));
    QCOMPARE(f.notified, QList<int>{2});
}

void TestRadioGroup::everyPageChoosesByKeyboard_data()
{
    QTest::addColumn<int>("page");
    for (int page = 0; page <= 4; ++page)
        QTest::addRow("page %d", page) << page;
}

void TestRadioGroup::everyPageChoosesByKeyboard()
{
    QFETCH(int, page);
    MainFormFixture f;
    f.form->show();   // sets the page defaults: page 0's first item
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    for (int channel = 1; channel <= 4; ++channel)
        f.ui().CreateChannelPage(channel);
    f.ui().PageChannels()->setCurrentIndex(page);

    QWidget* pageWidget = f.ui().PageChannels()->widget(page);
    const TChannelPage& controls = f.ui().Page(page);
    TRadioGroup* group = controls.BoxActionsAfterMsg;
    QLineEdit* ringCount = controls.edtSignalCount;
    QLineEdit* seconds = controls.edtSecondsCount;
    for (const QWidget* control : std::initializer_list<const QWidget*>{group, ringCount, seconds})
        QVERIFY(pageWidget->isAncestorOf(control));
    QCOMPARE(group->ItemIndex(), 0);

    // Tab from the ring count reaches the chosen item.
    ringCount->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), ringCount);
    for (int presses = 0; presses < 10 && QApplication::focusWidget()->parentWidget() != group; ++presses)
        QTest::keyClick(f.form->windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), group->Item(0));

    // The arrows choose, and the page's seconds edit follows the choice.
    const struct {
        Qt::Key key;
        int index;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1}};
    for (const auto& step : steps) {
        QTest::keyClick(f.form->windowHandle(), step.key);
        QCOMPARE(group->ItemIndex(), step.index);
        QCOMPARE(seconds->isEnabled(), step.index == 2);
    }
    QCOMPARE(f.ui().PageChannels()->currentIndex(), page);
}

QTEST_MAIN(TestRadioGroup)
#include "tst_radio_group.moc"
