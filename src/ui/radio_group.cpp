#include "ui/radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace {
constexpr int ItemLeft = 8;
constexpr int FirstItemTop = 17;
constexpr int ItemPitch = 22;
constexpr int ItemHeight = 17;
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this))
{
    buttons_->setExclusive(false);   // none selected until someone chooses
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items.at(i), this);
        item->setAutoExclusive(false);
        item->setGeometry(ItemLeft, FirstItemTop + i * ItemPitch, 0, ItemHeight);
        buttons_->addButton(item, i);
    }
    connect(buttons_, &QButtonGroup::idClicked, this, [this](int id) { select(id); });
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
    select(index);
}

void TRadioGroup::select(int index)
{
    if (index < -1 || index >= Count())
        return;
    for (int i = 0; i < Count(); ++i)
        Item(i)->setChecked(i == index);
    if (index == itemIndex_)
        return;
    itemIndex_ = index;
    if (OnClick)
        OnClick(this);
}
