#include "ui/radio_group.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QRadioButton>

#include <algorithm>

namespace {
constexpr int ItemLeft = 8;
constexpr int FirstItemTop = 17;
constexpr int ItemPitch = 22;
constexpr int ItemHeight = 17;
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this))
{
    // Qt keeps one item checked and will not let a click uncheck it; no item is
    // checked until someone chooses one.
    buttons_->setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items.at(i), this);
        item->setGeometry(ItemLeft, FirstItemTop + i * ItemPitch, 0, ItemHeight);
        item->installEventFilter(this);
        buttons_->addButton(item, i);
    }
    // Every change of the checked item passes here, whoever made it: a click,
    // a key, SetItemIndex.
    connect(buttons_, &QButtonGroup::idToggled, this, [this] { choiceToggled(); });
    keepTabStopOnChoice();
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    for (int i = 0; i < Count(); ++i)
        Item(i)->resize(width() - 2 * ItemLeft, ItemHeight);
}

QRadioButton* TRadioGroup::Item(int index) const
{
    return qobject_cast<QRadioButton*>(buttons_->button(index));
}

int TRadioGroup::Count() const
{
    return int(buttons_->buttons().size());
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index < -1 || index >= Count())
        return;
    if (index >= 0) {
        Item(index)->setChecked(true);
        return;
    }
    if (QAbstractButton* chosen = buttons_->checkedButton()) {
        // An exclusive group refuses to uncheck its checked item.
        buttons_->setExclusive(false);
        chosen->setChecked(false);
        buttons_->setExclusive(true);
    }
}

void TRadioGroup::choiceToggled()
{
    // Moving the choice toggles two items; the group knows the new one from
    // the first toggle on, so the second finds nothing changed.
    const int index = buttons_->checkedId();
    if (index == itemIndex_)
        return;
    itemIndex_ = index;
    keepTabStopOnChoice();
    if (OnClick)
        OnClick(this);
}

bool TRadioGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int from = buttons_->id(qobject_cast<QAbstractButton*>(watched));
        if (from >= 0) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Up:
            case Qt::Key_Left:
                moveChoice(from, -1);
                return true;
            case Qt::Key_Down:
            case Qt::Key_Right:
                moveChoice(from, +1);
                return true;
            default:
                break;
            }
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

// Qt's own arrow keys for radio items are left unused: they look for the
// neighbour on screen (Left and Right find none in a column of items) and do
// not choose when the focused item is not the chosen one.
void TRadioGroup::moveChoice(int from, int step)
{
    for (int i = from + step; i >= 0 && i < Count(); i += step) {
        QRadioButton* item = Item(i);
        if (!item->isEnabled() || item->isHidden())
            continue;
        item->click();
        item->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return;
    }
}

void TRadioGroup::keepTabStopOnChoice()
{
    const int stop = std::max(itemIndex_, 0);
    for (int i = 0; i < Count(); ++i)
        Item(i)->setFocusPolicy(i == stop ? Qt::StrongFocus : Qt::ClickFocus);
}
